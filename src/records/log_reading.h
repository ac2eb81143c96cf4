// The reading phase of one log: every line of an open input channel counted
// and, where it is a record line, cut into its echo lines on the console and
// its ten value lines in the channels 1 to 10, on the cores the process may
// use.
//
// What a user and a test see is that of the per-line frame (atEnd, readLine,
// processRecordLine for each line, in order): the same value files byte for
// byte, the same console bytes in the same order, the same calls of the file
// service for the channels' writes, and so the same failure at the same
// line, with every value line before it written and none behind it. How:
//
// - The log is read in blocks of kChunkBytes straight from the file, up to
//   the end mark and no further, and cut into chunks of whole lines
//   (findSafeCut; findOpenLine where a block gives no safe cut), each into a
//   free slot, in order. Until a log needs a second chunk, the run's own
//   thread does this (readRaw) and also cuts the lines: the workers and
//   their slots are made for the first log that does. From then on, with
//   kReadAheadFrom threads or more, a thread of its own does it for every
//   log whose channel has read nothing before (from the byte the run's
//   thread got to, for that first log), with the positional reads of the
//   file service's readAhead (readAheadAt): it reads ahead while the run's
//   thread commits, at most as far as the slots reach, reads nothing once
//   the data end, a read fails or a line is too long, and stops when the
//   commit stops. It reads until a read gives 0, as the channel does, not
//   to a size taken before. Only the run's thread calls the rest of the
//   basis: files, channels, console, run errors, the interrupt.
// - Worker threads (one fewer than the usable cores; the run's thread cuts
//   too while it would wait) turn each chunk into its lines' echo items and
//   per-channel value lines (records/record_blocks.h).
// - The run's thread commits the chunks in order: the echo items and the
//   value lines go to the console and the channels in exactly the order of
//   the per-line frame. The channels write out a 512-byte buffer when its
//   513th byte comes, so the commit hands each channel its bytes in pieces
//   that end right behind each such byte, and orders those pieces, across
//   the channels, by the record line they fall in (channel 1 before 2 in
//   one line, the echo before both): a plan of the chunk's write-outs
//   (records/commit_plan.h). Where each channel's first write-out comes in
//   a chunk follows from the bytes waiting in its buffer when the log's
//   reading starts and the value lines of the chunks before it, since
//   within a log only the commit writes to the channels; so whoever cuts a
//   chunk also plans it, and the cut chunks after it, in order, once the
//   chunk before is planned. The commit takes that plan where it was made
//   for the bytes it finds waiting in the channels, and else plans the
//   chunk itself (a chunk committed line by line ends the chain of plans:
//   the commit starts it again behind the next chunk it plans).
// - A failure or an interrupt takes effect when the commit reaches its
//   line: an over-long line, a failed read (read ahead: the slot carries its
//   errno, raised as the channel's read raises it), a write-out that fails (a full
//   disk: the channel is given up, the channels before it hold the line,
//   those behind it do not), an interrupt (acted on between two steps of
//   the commit, with whole lines in every channel). Workers and the reading
//   ahead then stop, and the reader waits for them; what they read or cut
//   behind that line is dropped.
// - Afterwards the channel stands at the end of its data as reading its
//   last line leaves it (atEnd -1, nothing more read); after a failure it
//   is for closing only. No thread of the reader uses its handle any more.
//
// Memory: a fixed bound that does not depend on the logs. T threads
// (T = min(usable cores, kMostThreads)) use kSlotsPerThread * T chunk slots
// (one for T = 1). A slot holds 1.5 * kChunkBytes of log data (a chunk and
// the line it ends in) and reserves room for all its lines can give: ten
// channels of at most that size, two bytes and an end offset a record line
// (a record line has at least 26 bytes): about 10 MiB of address space a
// slot, touched only as far as the lines use it; ordinary logs (values about
// 0.9 of a line's bytes) touch about 1.7 MiB; and the plan of its
// write-outs, 0.2 MiB. So at most 10 MiB for T = 1
// and 30 * T MiB for T >= 2 (120 MiB at T = 4), about 5 * T MiB resident on
// ordinary logs, plus the stacks of the T - 1 workers and of the reading
// ahead (T >= kReadAheadFrom), which reads into the same slots and takes no
// memory of its own. Where that memory or the threads
// cannot be had, the reader takes fewer threads, and without room for one
// slot it reads line by line, as the per-line frame does, within the
// channels' own buffers.
#ifndef MORVIX_RECORDS_LOG_READING_H_
#define MORVIX_RECORDS_LOG_READING_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "basis/run_error.h"

namespace morvix {

// The lines of one log: as the console counts them, and exactly.
struct LogLines {
  float counted = 0;
  std::uint64_t exact = 0;
};

class LogReader {
 public:
  static constexpr std::size_t kChunkBytes = 512 * 1024;
  static constexpr int kSlotsPerThread = 3;
  // The run's thread is the one that bounds the reading (it writes every
  // value line through the channels); three workers keep up with it, and
  // four, five or seven were measured no faster, also once the workers
  // planned the commit (docs/performance.md).
  static constexpr int kMostThreads = 4;
  // From this many threads on, a thread of its own reads the logs ahead:
  // on two cores its thread only takes time from the others
  // (docs/performance.md).
  static constexpr int kReadAheadFrom = 3;

  // Whether the logs are read ahead: by the thread count, as measured, or
  // always or never where there are workers (tests).
  enum class ReadAhead { kWhereItGains, kAlways, kNever };

  // A reader for `threads` threads (the run's own and threads - 1 workers;
  // at most kMostThreads; and the reading ahead as `ahead` says),
  // started on first use, reading `chunkBytes` of a log at a time. 0 or
  // less: read line by line.
  explicit LogReader(int threads, std::size_t chunkBytes = kChunkBytes,
                     ReadAhead ahead = ReadAhead::kWhereItGains);
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;
  // Stops the workers and waits for them.
  ~LogReader();

  // Reads input channel `ch` to the end of its data, every line counted and
  // every record line's echo and values written, as the per-line frame
  // does; failures are raised at `where`. Read ahead only where nothing has
  // been read from `ch` yet.
  LogLines readLog(int ch, SourcePlace where = SourcePlace());

  // The threads the reader uses so far: 0 while it reads line by line.
  int threads() const;

 private:
  struct Pipeline;
  void start();
  void grow();
  LogLines readLineByLine(int ch, SourcePlace where);

  int wanted_;
  std::size_t chunkBytes_;
  ReadAhead ahead_;
  bool started_ = false;
  bool grown_ = false;
  std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace morvix

#endif  // MORVIX_RECORDS_LOG_READING_H_
