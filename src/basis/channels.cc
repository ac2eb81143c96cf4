#include "basis/channels.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "basis/scan.h"
#include "basis/system_errors.h"
#include "platform/files.h"
#include "platform/names.h"

namespace morvix {
namespace {

using platform::files;
using platform::OpenMode;

enum class ChannelMode { kInput, kOutput, kAppend };

struct Channel {
  ChannelMode mode = ChannelMode::kInput;
  int handle = -1;
  Text resolvedName;
  std::string path;
  int count = 0;     // input: bytes of the buffer that hold data
  int position = 0;  // input: next byte to hand out; output: bytes waiting
  bool endFlag = false;
  bool untouched = false;  // input: nothing read from the file yet
  bool truncatePending = false;
  unsigned char buffer[kChannelBufferSize];
};

// The channel table, owned by this module: one entry per open number.
std::array<std::unique_ptr<Channel>, kHighestChannel + 1> gChannels;

bool inRange(int ch) { return ch >= kLowestChannel && ch <= kHighestChannel; }

Channel* findChannel(int ch) { return inRange(ch) ? gChannels[ch].get() : nullptr; }

// The steps all three opens share: the name, its resolution, the number.
platform::ResolvedName prepareOpen(std::string_view name, int ch, SourcePlace where) {
  if (name.empty()) raiseRunError(kBadNameOrChannel, where);
  platform::ResolvedName resolved = platform::resolveName(name);
  if (resolved.problem != platform::NameProblem::kNone) {
    raiseRunError(errorNumberOfName(resolved.problem), where);
  }
  if (!inRange(ch)) raiseRunError(kBadNameOrChannel, where);
  if (gChannels[ch]) raiseRunError(kFileAlreadyOpen, where);
  return resolved;
}

std::unique_ptr<Channel> newChannel(ChannelMode mode, int handle,
                                    const platform::ResolvedName& resolved, SourcePlace where) {
  try {
    auto channel = std::make_unique<Channel>();
    channel->mode = mode;
    channel->handle = handle;
    channel->resolvedName = resolved.resolved;
    channel->path = resolved.path;
    return channel;
  } catch (const std::bad_alloc&) {
    files().close(handle);
    raiseRunError(kOutOfMemory, where);
  }
}

// Opens an existing file for writing, or creates it when missing, with the
// error numbers of the output and append opens.
int openForWriting(const platform::ResolvedName& resolved, OpenMode mode, FileCall call,
                   SourcePlace where) {
  for (;;) {
    platform::SysResult opened = files().open(resolved.path, mode);
    if (opened.ok()) return static_cast<int>(opened.value);
    if (opened.error != ENOENT) {
      if (call == FileCall::kOpenAppend && opened.error == EACCES && mode == OpenMode::kReadWrite) {
        // A file that can be written but not read is refused all the same.
        platform::SysResult writeOnly = files().open(resolved.path, OpenMode::kWrite);
        if (writeOnly.ok()) {
          files().close(static_cast<int>(writeOnly.value));
          raiseRunError(kPathFileAccessError, where);
        }
        raiseSystemError(writeOnly.error, call, resolved.path, where);
      }
      raiseSystemError(opened.error, call, resolved.path, where);
    }
    if (!files().isDirectory(resolved.directory)) raiseRunError(kPathNotFound, where);
    platform::SysResult created = files().open(resolved.path, OpenMode::kCreate);
    if (created.ok()) return static_cast<int>(created.value);
    if (created.error == EEXIST) continue;  // made meanwhile: open it as it is
    raiseSystemError(created.error, FileCall::kCreate, resolved.path, where);
  }
}

void refuseIfOpenElsewhere(const platform::ResolvedName& resolved, SourcePlace where) {
  if (isFileOpen(resolved.resolved)) raiseRunError(kFileAlreadyOpen, where);
}

// Removes the entry of `ch` and closes its handle, reporting the errno.
int dropChannel(int ch) {
  std::unique_ptr<Channel> channel = std::move(gChannels[ch]);
  platform::SysResult closed = files().close(channel->handle);
  return closed.error;
}

// Write-outs done, counted over the run (writeOutCount).
std::uint64_t gWriteOuts = 0;

// The write of output channel `ch` failed with `error`: the channel is
// given up at once.
[[noreturn]] void giveUpWriting(int ch, Channel& c, int error, SourcePlace where) {
  std::string path = c.path;
  dropChannel(ch);
  raiseSystemError(error, FileCall::kWrite, path, where);
}

// The cut of the file an output open leaves to the first write-out.
void cutIfPending(int ch, Channel& c, SourcePlace where) {
  if (!c.truncatePending) return;
  c.truncatePending = false;
  platform::SysResult cut = files().truncate(c.handle, 0);
  // Kept open, the channel would write its bytes over the old content at
  // the end of the run without cutting it.
  if (!cut.ok()) giveUpWriting(ch, c, cut.error, where);
}

// Writes `waiting` bytes out as the channel's buffer: the pending cut of the
// file first, then the bytes; a failure gives the channel up.
void writeOutBytes(int ch, Channel& c, const unsigned char* bytes, std::size_t waiting,
                   SourcePlace where) {
  cutIfPending(ch, c, where);
  while (waiting > 0) {
    platform::SysResult written = files().write(c.handle, bytes, waiting);
    if (written.ok() && written.value > 0) {
      bytes += written.value;
      waiting -= static_cast<std::size_t>(written.value);
      continue;
    }
    // The disk took less than asked.
    giveUpWriting(ch, c, written.ok() ? ENOSPC : written.error, where);
  }
  ++gWriteOuts;
}

// Writes `n` whole buffers out from `bytes`, the same write-outs as n calls
// of writeOutBytes, handed to the file service as one run: the cost of a
// call is paid once for the run, and the system's file service gathers it
// with one copy. A buffer the disk took only part of is finished as
// writeOutBytes finishes it, and the run goes on behind it.
void writeOutBuffers(int ch, Channel& c, const unsigned char* bytes, std::size_t n,
                     SourcePlace where) {
  cutIfPending(ch, c, where);
  while (n > 0) {
    platform::WriteRun run = files().writeBuffers(c.handle, bytes, kChannelBufferSize, n);
    gWriteOuts += run.whole;
    if (run.whole == n) return;
    bytes += run.whole * kChannelBufferSize;
    n -= run.whole;
    const platform::SysResult& written = run.stopped;
    if (!written.ok() || written.value <= 0) {
      giveUpWriting(ch, c, written.ok() ? ENOSPC : written.error, where);
    }
    const auto took = static_cast<std::size_t>(written.value);
    writeOutBytes(ch, c, bytes + took, kChannelBufferSize - took, where);
    bytes += kChannelBufferSize;
    --n;
  }
}

void writeOut(int ch, Channel& c, SourcePlace where) {
  std::size_t waiting = static_cast<std::size_t>(c.position);
  c.position = 0;
  writeOutBytes(ch, c, c.buffer, waiting, where);
}

Channel& inputChannel(int ch, ErrorNumber wrongModeError, SourcePlace where) {
  Channel* c = findChannel(ch);
  if (!c) raiseRunError(kBadNameOrChannel, where);
  if (c->mode != ChannelMode::kInput) raiseRunError(wrongModeError, where);
  return *c;
}

// Fills the buffer of an input channel; false at the physical end.
bool refill(Channel& c, SourcePlace where) {
  c.untouched = false;
  platform::SysResult got = files().read(c.handle, c.buffer, kChannelBufferSize);
  if (!got.ok()) raiseSystemError(got.error, FileCall::kRead, c.path, where);
  if (got.value == 0) {
    c.endFlag = true;
    return false;
  }
  c.count = static_cast<int>(got.value);
  c.position = 0;
  return true;
}

constexpr unsigned char kEndMark = 26;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;

bool byteAvailableSlow(Channel& c, SourcePlace where);

// Whether the next byte is there; sets the end flag at the physical end or
// at an end mark, which stays unread.
inline bool byteAvailable(Channel& c, SourcePlace where) {
  if (!c.endFlag && c.position < c.count && c.buffer[c.position] != kEndMark) return true;
  return byteAvailableSlow(c, where);
}

bool byteAvailableSlow(Channel& c, SourcePlace where) {
  if (c.endFlag) return false;
  if (c.position == c.count && !refill(c, where)) return false;
  if (c.buffer[c.position] == kEndMark) {
    c.endFlag = true;
    return false;
  }
  return true;
}

// Bytes that end a run of ordinary line bytes.
constexpr std::array<bool, 256> kSpecialBytes = [] {
  std::array<bool, 256> special{};
  special[0] = special[kLineFeed] = special[kCarriageReturn] = special[kEndMark] = true;
  return special;
}();

// The first byte of [p, end) that a line cannot simply take (0, LF, CR, the
// end mark), or end. Every special byte is at most 26: one unsigned
// comparison finds the blocks that may hold one, and only those are looked
// at byte by byte.
const unsigned char* findSpecialByte(const unsigned char* p, const unsigned char* end) {
  while (static_cast<std::size_t>(end - p) >= scan::kBlockWidth) {
    unsigned low = scan::atMostMask(p, kEndMark);
    while (low != 0) {
      const unsigned char* at = p + scan::firstOf(low);
      if (kSpecialBytes[*at]) return at;
      low &= low - 1;
    }
    p += scan::kBlockWidth;
  }
  while (p < end && !kSpecialBytes[*p]) ++p;
  return p;
}

// findSpecialByte with the first sixteen bytes looked at in place: most
// lines that are read end within them.
[[gnu::always_inline]] inline const unsigned char* findSpecialByteFirst(const unsigned char* p,
                                                                        const unsigned char* end) {
  if (static_cast<std::size_t>(end - p) >= scan::kBlockWidth) {
    unsigned low = scan::atMostMask(p, kEndMark);
    if (low == 0) return findSpecialByte(p + scan::kBlockWidth, end);
    const unsigned char* at = p + scan::firstOf(low);
    if (kSpecialBytes[*at]) return at;
  }
  return findSpecialByte(p, end);
}

void appendToLine(Text& line, const unsigned char* bytes, std::size_t count, SourcePlace where) {
  if (line.size() + count > static_cast<std::size_t>(kMaxTextLength)) {
    raiseRunError(kIllegalFunctionCall, where);
  }
  try {
    line.append(reinterpret_cast<const char*>(bytes), count);
  } catch (const std::bad_alloc&) {
    raiseRunError(kOutOfTextSpace, where);
  }
}

// Copies n bytes; most values are short, and those are copied in place
// without a call.
inline void copyBytes(unsigned char* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    // One to three bytes: the first, the middle and the last cover them.
    to[0] = static_cast<unsigned char>(from[0]);
    to[n / 2] = static_cast<unsigned char>(from[n / 2]);
    to[n - 1] = static_cast<unsigned char>(from[n - 1]);
  }
}

}  // namespace

void openInput(std::string_view name, int ch, SourcePlace where) {
  platform::ResolvedName resolved = prepareOpen(name, ch, where);
  platform::SysResult opened = files().open(resolved.path, OpenMode::kRead);
  if (!opened.ok()) raiseSystemError(opened.error, FileCall::kOpenInput, resolved.path, where);
  gChannels[ch] = newChannel(ChannelMode::kInput, static_cast<int>(opened.value), resolved, where);
  gChannels[ch]->untouched = true;
}

void openOutput(std::string_view name, int ch, SourcePlace where) {
  platform::ResolvedName resolved = prepareOpen(name, ch, where);
  refuseIfOpenElsewhere(resolved, where);
  int handle = openForWriting(resolved, OpenMode::kWrite, FileCall::kOpenOutput, where);
  gChannels[ch] = newChannel(ChannelMode::kOutput, handle, resolved, where);
  gChannels[ch]->truncatePending = true;
}

void openAppend(std::string_view name, int ch, SourcePlace where) {
  platform::ResolvedName resolved = prepareOpen(name, ch, where);
  refuseIfOpenElsewhere(resolved, where);
  int handle = openForWriting(resolved, OpenMode::kReadWrite, FileCall::kOpenAppend, where);
  auto giveUp = [&](int error) {
    files().close(handle);
    raiseSystemError(error, FileCall::kOpenAppend, resolved.path, where);
  };
  platform::SysResult size = files().size(handle);
  if (!size.ok()) giveUp(size.error);
  std::int64_t position = size.value;
  if (size.value > 0) {
    // Writing starts at the first end mark among the last 128 bytes.
    unsigned char tail[128];
    std::int64_t tailLength = std::min<std::int64_t>(size.value, 128);
    std::int64_t tailStart = size.value - tailLength;
    platform::SysResult got =
        files().readAt(handle, tail, static_cast<std::size_t>(tailLength), tailStart);
    if (!got.ok()) giveUp(got.error);
    auto* mark = static_cast<unsigned char*>(
        std::memchr(tail, kEndMark, static_cast<std::size_t>(got.value)));
    if (mark) position = tailStart + (mark - tail);
  }
  platform::SysResult moved = files().seek(handle, position);
  if (!moved.ok()) giveUp(moved.error);
  gChannels[ch] = newChannel(ChannelMode::kAppend, handle, resolved, where);
}

namespace {

// Takes the rest of the line at the channel's position into `line`, behind
// what it holds, byte by byte by every rule of the reader: the way for lines
// that cross the end of the buffer or hold bytes with rules of their own.
// REQUIRES: the bytes already in `line` came directly before the position
// and hold no line feed at their end that a carriage return could follow.
void continueLine(Channel& c, Text& line, SourcePlace where) {
  bool afterLineFeed = false;
  for (;;) {
    if (!byteAvailable(c, where)) return;
    const unsigned char* start = c.buffer + c.position;
    const unsigned char* end = c.buffer + c.count;
    const unsigned char* p = start;
    p = findSpecialByte(p, end);
    if (p > start) {
      appendToLine(line, start, static_cast<std::size_t>(p - start), where);
      afterLineFeed = false;
      c.position = static_cast<int>(p - c.buffer);
      continue;
    }
    unsigned char byte = *p;
    if (byte == kEndMark) continue;  // byteAvailable sets the end flag
    ++c.position;
    if (byte == 0) {
      afterLineFeed = false;
    } else if (byte == kLineFeed) {
      appendToLine(line, &byte, 1, where);
      afterLineFeed = true;
    } else if (afterLineFeed) {
      // A carriage return right after line feeds belongs to the line.
      appendToLine(line, &byte, 1, where);
      afterLineFeed = false;
    } else {
      if (byteAvailable(c, where) && c.buffer[c.position] == kLineFeed) ++c.position;
      return;
    }
  }
}

// The line at the channel's position into `line`.
void collectLine(Channel& c, Text& line, SourcePlace where) {
  line.clear();
  if (!byteAvailable(c, where)) raiseRunError(kInputPastEnd, where);
  continueLine(c, line, where);
}

}  // namespace

std::string_view readLineView(int ch, Text& spill, SourcePlace where) {
  Channel& c = inputChannel(ch, kInputPastEnd, where);
  if (!c.endFlag && c.position < c.count) {
    // Most lines lie whole in the buffer with their CR LF and hold no byte
    // that needs a rule of its own: they are handed out where they stand.
    const unsigned char* start = c.buffer + c.position;
    const unsigned char* end = c.buffer + c.count;
    const unsigned char* p = findSpecialByteFirst(start, end);
    if (p + 2 <= end && p[0] == kCarriageReturn && p[1] == kLineFeed) {
      c.position = static_cast<int>(p + 2 - c.buffer);
      return std::string_view(reinterpret_cast<const char*>(start),
                              static_cast<std::size_t>(p - start));
    }
    if (p == end) {
      // Ordinary bytes up to the end of the buffer: the line goes on in the
      // next block, and what is here need not be looked at again.
      spill.clear();
      appendToLine(spill, start, static_cast<std::size_t>(end - start), where);
      c.position = c.count;
      continueLine(c, spill, where);
      return spill;
    }
  }
  collectLine(c, spill, where);
  return spill;
}

void readLine(int ch, Text& line, SourcePlace where) {
  std::string_view view = readLineView(ch, line, where);
  if (view.data() == line.data()) return;
  try {
    line.assign(view);
  } catch (const std::bad_alloc&) {
    raiseRunError(kOutOfTextSpace, where);
  }
}

Text readLine(int ch, SourcePlace where) {
  Text line;
  readLine(ch, line, where);
  return line;
}

int atEnd(int ch, SourcePlace where) {
  Channel& c = inputChannel(ch, kWrongChannelMode, where);
  return byteAvailable(c, where) ? 0 : -1;
}

std::uint64_t skipLinesEqualTo(int ch, std::string_view value, SourcePlace where) {
  Channel& c = inputChannel(ch, kInputPastEnd, where);
  if (c.endFlag) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  const std::size_t n = value.size();
  const unsigned char* p = c.buffer + c.position;
  const unsigned char* end = c.buffer + c.count;
  // A line is `value` when its bytes are, followed by CR LF, and no byte of
  // the value can end the line earlier or make the CR part of it.
  auto isValue = [&](const unsigned char* at) {
    return static_cast<std::size_t>(end - at) >= n + 2 && at[n] == kCarriageReturn &&
           at[n + 1] == kLineFeed &&
           sameText(std::string_view(reinterpret_cast<const char*>(at), n), value);
  };
  if (!isValue(p) || findSpecialByte(bytes, bytes + n) != bytes + n) return 0;
  std::uint64_t skipped = 0;
  do {
    p += n + 2;
    ++skipped;
  } while (isValue(p));
  c.position = static_cast<int>(p - c.buffer);
  return skipped;
}

InputFile inputFileOf(int ch, SourcePlace where) {
  Channel& c = inputChannel(ch, kInputPastEnd, where);
  // Past the file service, as the pieces are read: a run's calls of the
  // service (and a test's count of them) stay those of the line-by-line
  // reader.
  platform::SysResult size = platform::sizeDirect(c.handle);
  return InputFile{c.handle, size.ok() ? size.value : 0};
}

std::int64_t readInputFileAt(const InputFile& file, void* buffer, std::size_t count,
                             std::int64_t offset) {
  platform::SysResult got = platform::readAtDirect(file.handle, buffer, count, offset);
  return got.ok() ? got.value : -static_cast<std::int64_t>(got.error);
}

void continueInputAt(int ch, std::int64_t offset, SourcePlace where) {
  Channel& c = inputChannel(ch, kInputPastEnd, where);
  c.untouched = false;
  // The blocks stay where the line-by-line reader would have had them, so
  // that every later read, and the step a failed one is reported at, is the
  // same as though it had read from the start.
  std::int64_t within = offset % kChannelBufferSize;
  platform::SysResult moved = files().seek(c.handle, offset - within);
  if (!moved.ok()) raiseSystemError(moved.error, FileCall::kRead, c.path, where);
  c.endFlag = false;
  c.count = 0;
  c.position = 0;
  if (within > 0 && refill(c, where)) c.position = std::min(c.count, static_cast<int>(within));
}

std::size_t readRaw(int ch, void* to, std::size_t most, SourcePlace where) {
  Channel& c = inputChannel(ch, kInputPastEnd, where);
  if (most == 0) return 0;
  c.untouched = false;
  if (c.position < c.count) {
    std::size_t n = std::min(most, static_cast<std::size_t>(c.count - c.position));
    std::memcpy(to, c.buffer + c.position, n);
    c.position += static_cast<int>(n);
    return n;
  }
  platform::SysResult got = files().read(c.handle, to, most);
  if (!got.ok()) raiseSystemError(got.error, FileCall::kRead, c.path, where);
  return static_cast<std::size_t>(got.value);
}

AheadInput aheadInputOf(int ch, SourcePlace where) {
  Channel& c = inputChannel(ch, kInputPastEnd, where);
  if (!c.untouched) return AheadInput{};
  return AheadInput{c.handle, &files()};
}

std::int64_t readAheadAt(const AheadInput& input, void* buffer, std::size_t count,
                         std::int64_t offset) {
  platform::SysResult got = input.service->readAhead(input.handle, buffer, count, offset);
  return got.ok() ? got.value : -static_cast<std::int64_t>(got.error);
}

void raiseReadFailure(int ch, int error, SourcePlace where) {
  Channel& c = inputChannel(ch, kInputPastEnd, where);
  raiseSystemError(error, FileCall::kRead, c.path, where);
}

void endInput(int ch) {
  Channel& c = *gChannels[ch];
  c.untouched = false;
  c.endFlag = true;
}

void closeChannel(int ch, SourcePlace where) {
  Channel* c = findChannel(ch);
  if (!c) return;
  if (c->mode != ChannelMode::kInput) writeOut(ch, *c, where);
  if (!gChannels[ch]) return;
  std::string path = c->path;
  int error = dropChannel(ch);
  if (error != 0) raiseSystemError(error, FileCall::kClose, path, where);
}

void checkOutputChannel(int ch, SourcePlace where) {
  Channel* c = findChannel(ch);
  if (!c) raiseRunError(kBadNameOrChannel, where);
  if (c->mode == ChannelMode::kInput) raiseRunError(kWrongChannelMode, where);
}

void writeToChannel(int ch, std::string_view bytes, SourcePlace where) {
  Channel& c = *gChannels[ch];
  while (!bytes.empty()) {
    if (c.position == kChannelBufferSize) {
      writeOut(ch, c, where);
    }
    if (c.position == 0 && bytes.size() > static_cast<std::size_t>(kChannelBufferSize)) {
      // Whole buffers' worth with a byte behind them: each would be written
      // out as it stands when the byte behind it came, so they go out from
      // where they lie.
      const std::size_t n = (bytes.size() - 1) / kChannelBufferSize;
      writeOutBuffers(ch, c, reinterpret_cast<const unsigned char*>(bytes.data()), n, where);
      bytes.remove_prefix(n * kChannelBufferSize);
      continue;
    }
    std::size_t room = static_cast<std::size_t>(kChannelBufferSize - c.position);
    std::size_t n = std::min(room, bytes.size());
    std::memcpy(c.buffer + c.position, bytes.data(), n);
    c.position += static_cast<int>(n);
    bytes.remove_prefix(n);
  }
}

void writeToChannelAfter(int ch, std::string_view bytes, std::size_t from, SourcePlace where) {
  Channel& c = *gChannels[ch];
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t start = from - static_cast<std::size_t>(c.position);
  // A buffer goes out when the byte behind it comes; what stays waits in the
  // buffer, as writeToChannel leaves it.
  if (bytes.size() - start > static_cast<std::size_t>(kChannelBufferSize)) {
    const std::size_t n = (bytes.size() - start - 1) / kChannelBufferSize;
    c.position = 0;
    writeOutBuffers(ch, c, data + start, n, where);
    start += n * kChannelBufferSize;
    std::size_t rest = bytes.size() - start;
    std::memcpy(c.buffer, data + start, rest);
    c.position = static_cast<int>(rest);
  } else {
    // The buffer already holds the bytes before `from`.
    std::memcpy(c.buffer + c.position, data + from, bytes.size() - from);
    c.position = static_cast<int>(bytes.size() - start);
  }
}

namespace {

[[gnu::noinline]] void writeLineInPieces(int ch, std::string_view bytes, SourcePlace where) {
  writeToChannel(ch, bytes, where);
  writeToChannel(ch, "\r\n", where);
}

}  // namespace

void writeLineToChannel(int ch, std::string_view bytes, SourcePlace where) {
  Channel& c = *gChannels[ch];
  std::size_t room = static_cast<std::size_t>(kChannelBufferSize - c.position);
  if (bytes.size() + 2 > room) {
    writeLineInPieces(ch, bytes, where);
    return;
  }
  unsigned char* at = c.buffer + c.position;
  copyBytes(at, bytes.data(), bytes.size());
  at[bytes.size()] = kCarriageReturn;
  at[bytes.size() + 1] = kLineFeed;
  c.position += static_cast<int>(bytes.size() + 2);
}

int waitingOutput(int ch) { return gChannels[ch]->position; }

std::uint64_t writeOutCount() { return gWriteOuts; }

bool isChannelOpen(int ch) { return findChannel(ch) != nullptr; }

bool isFileOpen(std::string_view resolvedName) {
  return std::any_of(gChannels.begin(), gChannels.end(),
                     [&](const auto& c) { return c && c->resolvedName == resolvedName; });
}

void lockWorkingDirectory(SourcePlace where) {
  int error = platform::lockWorkingDirectory();
  if (error == EWOULDBLOCK) raiseSystemError(error, FileCall::kLock, ".", where);
}

void closeAllChannels(const std::function<void(const RunError&)>& onFailure) {
  for (int ch = kLowestChannel; ch <= kHighestChannel; ++ch) {
    if (!gChannels[ch]) continue;
    try {
      closeChannel(ch);
    } catch (const RunError& failure) {
      if (gChannels[ch]) dropChannel(ch);
      onFailure(failure);
    }
  }
}

}  // namespace morvix
