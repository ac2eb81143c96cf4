// Files by channel: sequential text files opened under channel numbers 1 to
// 255 for input, output or append, read line by line and written through
// 512-byte buffers.
//
// Lines end at a carriage return (an LF right after it belongs to the line
// end); a lone LF is a byte of the line; byte 0 is dropped; the end mark 26
// ends the data. Every failure raises its run error (see run_error.h) at
// `where`, the caller's step.
#ifndef MORVIX_BASIS_CHANNELS_H_
#define MORVIX_BASIS_CHANNELS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "basis/run_error.h"
#include "basis/text.h"

namespace morvix::platform {
class FileService;
}  // namespace morvix::platform

namespace morvix {

inline constexpr int kChannelBufferSize = 512;
inline constexpr int kLowestChannel = 1;
inline constexpr int kHighestChannel = 255;

// Opens the existing file `name` for reading under `ch`.
void openInput(std::string_view name, int ch, SourcePlace where = SourcePlace());
// Creates the file or opens the existing one for writing under `ch`; its old
// content goes when the buffer is first written out (at the latest when the
// channel is closed).
void openOutput(std::string_view name, int ch, SourcePlace where = SourcePlace());
// Opens the file for writing behind its content (at the first end mark among
// its last 128 bytes, if any), creating it when missing.
void openAppend(std::string_view name, int ch, SourcePlace where = SourcePlace());

// The next line of input channel `ch`, without its line end. Error 62 when
// no byte is left; 5 for a line beyond 32,767 bytes.
Text readLine(int ch, SourcePlace where = SourcePlace());
// The same into `line`, reusing its storage.
void readLine(int ch, Text& line, SourcePlace where = SourcePlace());
// The same as a view: into the channel's buffer when the line lies whole in
// it, else into `spill`. The view is valid until the next operation on the
// channel or on `spill`.
std::string_view readLineView(int ch, Text& spill, SourcePlace where = SourcePlace());
// -1 when no byte can be read any more from input channel `ch`, else 0.
int atEnd(int ch, SourcePlace where = SourcePlace());
// Reads on while the next lines of input channel `ch` are `value` and lie
// whole in its buffer, and returns how many it read: each of them is what
// readLine would have given. Stops before any other line, before a line
// that crosses the end of the buffer, and at once for a value that holds a
// byte with a rule of its own (0, LF, CR, the end mark).
std::uint64_t skipLinesEqualTo(int ch, std::string_view value, SourcePlace where = SourcePlace());

// The file under input channel `ch`, for a pass that reads it in pieces on
// several threads instead of line by line, with its size as the kernel has
// it (0 when it cannot be had: such a file is for the line-by-line reader).
// Error 52 when `ch` is not open, 62 when it is not open for input, as the
// first read would give.
struct InputFile {
  int handle = -1;
  std::int64_t size = 0;
};
InputFile inputFileOf(int ch, SourcePlace where = SourcePlace());
// Reads up to `count` bytes of `file` at `offset`, leaving its channel as it
// is: the number read (0 at the end), or minus the system's errno. Safe from
// any thread while the channel stays open; raises nothing.
std::int64_t readInputFileAt(const InputFile& file, void* buffer, std::size_t count,
                             std::int64_t offset);
// Makes input channel `ch` go on at byte `offset` of its file as if it had
// read every line before it there: the same reads of the same 512-byte
// blocks from then on. REQUIRES: `offset` is where a line starts.
void continueInputAt(int ch, std::int64_t offset, SourcePlace where = SourcePlace());

// Up to `most` bytes of input channel `ch` from its position, as the file
// holds them (no line rules, no end mark), straight into `to` where the
// buffer holds none; 0 at the physical end. For a reader that applies the
// line rules to large blocks itself (records/log_reading.h).
std::size_t readRaw(int ch, void* to, std::size_t most, SourcePlace where = SourcePlace());

// Input channel `ch` for a reader that reads its file ahead of its lines on a
// thread of its own: the handle and the file service in force, when nothing
// has been read from the channel yet (else handle -1). Error 52 when `ch` is
// not open, 62 when it is not open for input, as the first read would give.
struct AheadInput {
  int handle = -1;
  platform::FileService* service = nullptr;
};
AheadInput aheadInputOf(int ch, SourcePlace where = SourcePlace());
// Reads up to `count` bytes of `input` at `offset` through its file service's
// read-ahead call, leaving the channel as it is: the number read (0 at the
// end), or minus the system's errno. Safe from one thread other than the
// run's while the channel stays open; raises nothing.
std::int64_t readAheadAt(const AheadInput& input, void* buffer, std::size_t count,
                         std::int64_t offset);
// Raises the run error of a read of input channel `ch` that failed with the
// system's `error`, as the channel's own read raises it.
[[noreturn]] void raiseReadFailure(int ch, int error, SourcePlace where = SourcePlace());
// Leaves input channel `ch` at the end of its data, as reading its last line
// does: atEnd gives -1 and reads nothing more. REQUIRES: `ch` is open for
// input.
void endInput(int ch);

// Writes what waits in the buffer and closes `ch`; nothing when not open.
void closeChannel(int ch, SourcePlace where = SourcePlace());

// Checks that `ch` may take output (52 when not open or out of range, 54
// when open for input).
void checkOutputChannel(int ch, SourcePlace where = SourcePlace());
// Appends bytes to the output of `ch`: the buffer is written out when its
// 513th byte comes (a whole buffer's worth goes out from `bytes` itself).
// REQUIRES: checkOutputChannel(ch).
void writeToChannel(int ch, std::string_view bytes, SourcePlace where = SourcePlace());

// The same for `bytes` from byte `from` on, where the waitingOutput(ch)
// bytes before `from` are the bytes waiting in the channel's buffer: each
// buffer's worth is written out from `bytes` itself, the same write-outs at
// the same bytes as writeToChannel's, without copying it into the buffer
// first. REQUIRES: checkOutputChannel(ch); from >= waitingOutput(ch).
void writeToChannelAfter(int ch, std::string_view bytes, std::size_t from,
                         SourcePlace where = SourcePlace());

// The bytes waiting in the buffer of output channel `ch` (0 to 512): the
// next write-out happens when byte 512 - waitingOutput(ch) of further
// output comes (counted from 0), and every 512 bytes after it.
// REQUIRES: checkOutputChannel(ch).
int waitingOutput(int ch);

// The write-outs of the channels' buffers that succeeded, counted over the
// run: with it, a caller that hands a channel many buffers' worth at once
// learns at which of them a failure came.
std::uint64_t writeOutCount();

// Whether a channel is open under `ch` (an output channel is given up when
// its write-out fails).
bool isChannelOpen(int ch);

// Appends bytes and a line end (CR LF). REQUIRES: checkOutputChannel(ch).
void writeLineToChannel(int ch, std::string_view bytes, SourcePlace where = SourcePlace());

// Whether a channel is open on the file of this resolved name.
bool isFileOpen(std::string_view resolvedName);

// Takes the lock on the working directory, held to the end of the process,
// so that a second run in the same directory ends before it touches a file:
// error 70 while another run holds it. A directory that cannot be opened for
// the lock is left to the opens that follow, which report it the program's
// usual way.
void lockWorkingDirectory(SourcePlace where = SourcePlace());

// Closes every open channel in ascending order. A channel whose closing
// fails is given up, `onFailure` hears of it, and the others are closed all
// the same.
void closeAllChannels(const std::function<void(const RunError&)>& onFailure);

}  // namespace morvix

#endif  // MORVIX_BASIS_CHANNELS_H_
