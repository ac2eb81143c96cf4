#include "frequency/chunked_count.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "basis/channels.h"
#include "basis/failure.h"
#include "basis/number.h"
#include "basis/scan.h"
#include "basis/workers.h"

namespace morvix {
namespace {

// Below this size a file is counted line by line: starting the workers and
// handing chunks about costs more than it brings (docs/performance.md).
constexpr std::int64_t kDefaultSmallestFile = 4 << 20;
constexpr std::size_t kDefaultChunkBytes = 256 << 10;

// Slots per worker: enough chunks ahead that the workers go on counting
// while the writer waits, as it does at its first block for the block cache
// to empty the old file (8 ms for 88 MB): a slot holds count lines only, a
// few KiB for real values.
constexpr std::size_t kSlotsPerThread = 32;
// But no more count lines waiting than this, whatever the values.
constexpr std::size_t kMostWaitingLines = 4 << 20;
// A slot's room for count lines beyond this goes back once they are written.
constexpr std::size_t kKeptLineRoom = 64 << 10;
// More workers than this gained nothing measurable and cost memory.
constexpr int kMostThreads = 8;

// The longest line a chunk's last line can be: a longer one is the reader's
// error, met by the line-by-line pass.
constexpr std::size_t kLongestLine = static_cast<std::size_t>(kMaxTextLength) + 2;

constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kHighestSpecial = 26;  // the end mark; 0, LF and CR are below it

ChunkedCountSettings gSettings;  // chunkBytes 0: the defaults

// Appends the count line of a run with its line end, byte for byte as the
// line-by-line pass builds it: the run length's digits right-aligned in
// `width` (its last `width` digits should it have more), one blank, the
// value, CR LF.
void appendCountLine(std::string& to, std::uint64_t runLength, std::string_view value,
                     std::size_t width) {
  char digits[20];
  std::size_t n = 0;
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + runLength % 10);
    runLength /= 10;
  } while (runLength > 0);
  if (width > n) to.append(width - n, ' ');
  std::size_t shown = std::min(n, width);
  to.append(digits + sizeof digits - shown, shown);
  to.push_back(' ');
  to.append(value);
  to.append("\r\n");
}

// One chunk's work: what counting its bytes gave. The bytes themselves stay
// in the worker's own buffer, which it reads every chunk into: a buffer the
// kernel copies into and the scan reads again is still in the core's cache,
// where the slots' buffers in turn were not (docs/performance.md).
struct Slot {
  bool ready = false;               // filled by a worker, not yet taken by the writer
  bool plain = false;               // read whole, and only plain lines: the rest is valid
  std::int64_t begin = 0, end = 0;  // the chunk's lines: from the first's start to the last's end
  std::uint64_t runs = 0;
  std::string first, last;  // the values of the first and the last run
  std::uint64_t firstCount = 0, lastCount = 0;
  std::uint64_t middleLines = 0;  // the count lines in `lines`: every run but the first and last
  std::string lines;
};

inline std::string_view bytesAt(const unsigned char* p, std::size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// The bytes with rules of their own for the line reader: 0, LF, CR and the
// end mark.
inline bool isSpecial(unsigned char byte) {
  return byte == 0 || byte == kLineFeed || byte == kCarriageReturn || byte == kHighestSpecial;
}

// The first byte at most 26 in [p, ...); the buffer ends in a padding of
// zero bytes, so the search always stops.
inline const unsigned char* findLowByte(const unsigned char* p) {
  for (;;) {
    unsigned low = scan::atMostMask(p, kHighestSpecial);
    if (low != 0) return p + scan::firstOf(low);
    p += scan::kBlockWidth;
  }
}

class ChunkedPass {
 public:
  ChunkedPass(const InputFile& file, const ChunkedCountSettings& settings, int width)
      : file_(file),
        chunkBytes_(settings.chunkBytes),
        width_(static_cast<std::size_t>(width)),
        chunks_((static_cast<std::uint64_t>(file.size) + settings.chunkBytes - 1) /
                settings.chunkBytes),
        slots_(kSlotsPerThread * static_cast<std::size_t>(settings.threads)) {}

  ChunkedPass(const ChunkedPass&) = delete;
  ChunkedPass& operator=(const ChunkedPass&) = delete;

  // Stops the workers, also when the writer ends the run with a failure or
  // an interrupt: they finish the chunk in hand and take no other.
  ~ChunkedPass() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    workWanted_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Starts up to `threads` workers; false when not one could be had.
  bool start(int threads) {
    for (int i = 0; i < threads; ++i) {
      try {
        threads_.push_back(startWorker([this] {
          std::vector<unsigned char> bytes;
          work(bytes);
        }));
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    return !threads_.empty();
  }

  std::uint64_t chunks() const { return chunks_; }

  // Chunk `j` once a worker has filled it, checking for an interrupt while
  // it waits. REQUIRES: the chunks before it released.
  const Slot& awaitChunk(std::uint64_t j) {
    Slot& slot = slots_[j % slots_.size()];
    std::unique_lock<std::mutex> lock(mutex_);
    awaited_ = j;
    while (!workDone_.wait_for(lock, std::chrono::milliseconds(20), [&] { return slot.ready; })) {
      lock.unlock();
      checkInterrupt();
      lock.lock();
    }
    return slot;
  }

  // Gives the slot of chunk `j` back to the workers.
  void release(std::uint64_t j) {
    Slot& slot = slots_[j % slots_.size()];
    std::size_t lines = slot.lines.size();
    if (slot.lines.capacity() > kKeptLineRoom) std::string().swap(slot.lines);
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.ready = false;
      waitingLines_ -= lines;
      ++released_;
      wake = idleWorkers_ > 0;
    }
    // One slot more makes work for one worker: waking them all would only
    // have them fight over the lock.
    if (wake) workWanted_.notify_one();
  }

 private:
  void work(std::vector<unsigned char>& bytes) {
    for (;;) {
      std::uint64_t j;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idleWorkers_;
        workWanted_.wait(lock, [&] {
          return stop_ || next_ >= chunks_ ||
                 (next_ < released_ + slots_.size() && waitingLines_ < kMostWaitingLines);
        });
        --idleWorkers_;
        if (stop_ || next_ >= chunks_) return;
        j = next_++;
      }
      Slot& slot = slots_[j % slots_.size()];
      try {
        count(j, slot, bytes);
      } catch (const std::exception&) {
        // Without room (bad_alloc) the line-by-line pass goes on from this
        // chunk; nothing may leave a worker's thread.
        slot.plain = false;
      }
      bool wake;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.ready = true;
        waitingLines_ += slot.lines.size();
        wake = j == awaited_;
      }
      // The writer takes the chunks in order: only the one it waits for
      // wakes it.
      if (wake) workDone_.notify_one();
    }
  }

  // Reads chunk `j` into `bytes` and counts the lines that start in it.
  void count(std::uint64_t j, Slot& slot, std::vector<unsigned char>& bytes) {
    slot.plain = false;
    slot.runs = 0;
    slot.middleLines = 0;
    slot.lines.clear();
    const std::int64_t size = file_.size;
    const std::int64_t start = static_cast<std::int64_t>(j * chunkBytes_);
    const std::int64_t limit = std::min<std::int64_t>(start + chunkBytes_, size);
    // From the byte before the chunk, to tell whether a line starts at its
    // first byte; to the end of the longest line that can start in it.
    const std::int64_t from = j == 0 ? 0 : start - 1;
    const std::int64_t to = std::min<std::int64_t>(size, limit + kLongestLine);
    const std::size_t length = static_cast<std::size_t>(to - from);
    bytes.resize(length + scan::kBlockWidth);
    std::memset(bytes.data() + length, 0, scan::kBlockWidth);
    for (std::size_t got = 0; got < length;) {
      std::int64_t n = readInputFileAt(file_, bytes.data() + got, length - got,
                                       from + static_cast<std::int64_t>(got));
      if (n <= 0) return;  // a failed read, or a file shorter than it was
      got += static_cast<std::size_t>(n);
    }
    const unsigned char* data = bytes.data();
    const unsigned char* end = data + length;
    const unsigned char* p = data;
    if (j > 0) {
      // The chunk's first line starts after the first line end from the
      // byte before the chunk on; the lines before it are the last chunk's.
      const auto* lineFeed =
          static_cast<const unsigned char*>(std::memchr(data, kLineFeed, length));
      if (!lineFeed) {
        if (to < size) return;  // a line too long for any chunk
        slot.begin = slot.end = size;
        slot.plain = true;
        return;
      }
      p = lineFeed + 1;
    }
    slot.begin = from + (p - data);
    const unsigned char* chunkLimit = data + (limit - from);

    const unsigned char* runAt = nullptr;
    std::size_t runLength = 0;
    std::uint64_t runCount = 0;
    auto closeRun = [&] {
      if (slot.runs == 1) {
        slot.first.assign(reinterpret_cast<const char*>(runAt), runLength);
        slot.firstCount = runCount;
      } else {
        appendCountLine(slot.lines, runCount,
                        std::string_view(reinterpret_cast<const char*>(runAt), runLength), width_);
        ++slot.middleLines;
      }
    };
    while (p < chunkLimit && p < end) {
      // Bytes below 26 other than those four (a tab) are bytes of the line.
      const unsigned char* lineEnd = findLowByte(p);
      while (lineEnd != end && !isSpecial(*lineEnd)) lineEnd = findLowByte(lineEnd + 1);
      const unsigned char* next;
      if (lineEnd == end) {
        if (to < size) return;  // too long
        next = end;             // the last line of the file, without a line end
      } else if (*lineEnd == kCarriageReturn && lineEnd + 1 < end && lineEnd[1] == kLineFeed) {
        next = lineEnd + 2;
      } else {
        return;  // a byte with a rule of its own: for the line-by-line pass
      }
      std::size_t n = static_cast<std::size_t>(lineEnd - p);
      if (n > static_cast<std::size_t>(kMaxTextLength)) return;
      if (slot.runs > 0 && sameText(bytesAt(p, n), bytesAt(runAt, runLength))) {
        ++runCount;
      } else {
        if (slot.runs > 0) closeRun();
        ++slot.runs;
        runAt = p;
        runLength = n;
        runCount = 1;
      }
      p = next;
      // The lines that follow and equal the value are counted in one go: a
      // plain value with CR LF behind it is that line exactly, and the run's
      // first line in the buffer is such a value with its CR LF. The bytes
      // from the run's start to `p` are its lines so far, so as many lines
      // again are compared against them at once, in one call for a block of
      // lines; should a block differ, the lines go one by one to the run's end.
      const std::size_t step = runLength + 2;
      bool blocks = true;
      while (p < chunkLimit && static_cast<std::size_t>(end - p) >= step) {
        if (blocks) {
          std::size_t lines = std::min(static_cast<std::size_t>(p - runAt) / step,
                                       static_cast<std::size_t>(end - p) / step);
          // Only lines that start in the chunk are its own.
          lines = std::min(lines, (static_cast<std::size_t>(chunkLimit - p) + step - 1) / step);
          if (lines > 1) {
            if (std::memcmp(p, runAt, lines * step) == 0) {
              runCount += lines;
              p += lines * step;
              continue;
            }
            blocks = false;
          }
        }
        if (!sameText(bytesAt(p, step), bytesAt(runAt, step))) break;
        ++runCount;
        p += step;
      }
    }
    if (slot.runs > 0) {
      if (slot.runs > 1) {
        slot.last.assign(reinterpret_cast<const char*>(runAt), runLength);
        slot.lastCount = runCount;
      } else {
        closeRun();
      }
    }
    slot.end = from + (p - data);
    slot.plain = true;
  }

  const InputFile file_;
  const std::size_t chunkBytes_;
  const std::size_t width_;
  const std::uint64_t chunks_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable workWanted_;  // a slot was released, or the pass stops
  std::condition_variable workDone_;    // a slot was filled
  std::uint64_t next_ = 0;              // the next chunk for a worker
  std::uint64_t released_ = 0;          // the chunks the writer is done with
  std::uint64_t awaited_ = 0;           // the chunk the writer waits for
  std::size_t waitingLines_ = 0;        // the bytes of count lines filled, not yet released
  int idleWorkers_ = 0;                 // workers waiting for a slot
  bool stop_ = false;
};

// The distinct counter after `lines` more count lines, as adding 1 for each
// gives it (it stops growing where single precision does).
float addCountLines(float distinct, std::uint64_t lines) {
  for (; lines > 0; --lines) {
    float more = addNumbers(distinct, 1);
    if (more == distinct) break;
    distinct = more;
  }
  return distinct;
}

}  // namespace

ChunkedCountSettings chunkedCountSettings() {
  if (gSettings.chunkBytes > 0) return gSettings;
  return ChunkedCountSettings{kDefaultSmallestFile, kDefaultChunkBytes,
                              std::min(usableCores(), kMostThreads)};
}

void setChunkedCountSettings(const ChunkedCountSettings& settings) { gSettings = settings; }

ChunkedOutcome countInChunks(int in, int out, int width, CountState& state, SourcePlace writeStep) {
  ChunkedCountSettings settings = chunkedCountSettings();
  if (settings.threads < 2) return ChunkedOutcome{};
  InputFile file = inputFileOf(in);
  if (file.size == 0 || file.size < settings.smallestFile) return ChunkedOutcome{};

  ChunkedPass pass(file, settings, width);
  if (!pass.start(settings.threads)) return ChunkedOutcome{};
  // Each write is the statement the line-by-line pass makes for a count
  // line: the check of the channel, then the bytes.
  auto write = [&](std::string_view bytes) {
    checkOutputChannel(out, writeStep);
    writeToChannel(out, bytes, writeStep);
  };
  std::string line;
  auto writeRun = [&] {
    line.clear();
    appendCountLine(line, state.runLength, state.previous, static_cast<std::size_t>(width));
    write(line);
    state.distinct = addCountLines(state.distinct, 1);
  };
  std::int64_t counted = 0;  // every line before this byte
  for (std::uint64_t j = 0; j < pass.chunks(); ++j) {
    const Slot& slot = pass.awaitChunk(j);
    if (!slot.plain || slot.begin != counted) return ChunkedOutcome{false, counted};
    if (slot.runs > 0) {
      const std::string& first = slot.first;
      if (state.runLength > 0 && sameText(first, state.previous)) {
        state.runLength += slot.firstCount;  // the run goes on from the chunk before
      } else {
        if (state.runLength > 0) writeRun();
        assignText(state.previous, first);
        state.runLength = slot.firstCount;
      }
      if (slot.runs > 1) {
        writeRun();
        write(slot.lines);
        state.distinct = addCountLines(state.distinct, slot.middleLines);
        assignText(state.previous, slot.last);
        state.runLength = slot.lastCount;
      }
    }
    counted = slot.end;
    pass.release(j);
    checkInterrupt();
  }
  if (counted != file.size) return ChunkedOutcome{false, counted};
  return ChunkedOutcome{true, counted};
}

}  // namespace morvix
