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
// - The run's own thread reads the log in blocks of kChunkBytes straight
//   from the file (readRaw), stops at the end mark, and cuts the data into
//   chunks of whole lines (findSafeCut; findOpenLine where a block gives no
//   safe cut). Only this thread calls the basis: files, channels, console,
//   run errors, the interrupt.
// - Worker threads (one fewer than the usable cores; the run's thread cuts
//   too while it would wait) turn each chunk into its lines' echo items and
//   per-channel value lines (records/record_blocks.h).
// - The run's thread commits the chunks in order: the echo items and the
//   value lines go to the console and the channels in exactly the order of
//   the per-line frame. The channels write out a 512-byte buffer when its
//   513th byte comes, so the commit hands each channel its bytes in pieces
//   that end right behind each such byte, and orders those pieces, across
//   the channels, by the record line they fall in (channel 1 before 2 in
//   one line, the echo before both).
// - A failure or an interrupt takes effect when the commit reaches its
//   line: an over-long line, a failed read, a write-out that fails (a full
//   disk: the channel is given up, the channels before it hold the line,
//   those behind it do not), an interrupt (acted on between two steps of
//   the commit, with whole lines in every channel). Workers then stop; what
//   they cut behind that line is dropped.
//
// Memory: a fixed bound that does not depend on the logs. Each of the
// kSlotsPerThread * threads chunk slots holds at most 1.5 * kChunkBytes of
// log data and what its lines give (at most about 5 times that for logs of
// short record lines, about 2 times for ordinary ones), so the bound is
// about 3 * (threads) * 1.5 * 6 * kChunkBytes: 27 MiB for one thread, 54 MiB
// for two, 405 MiB for fifteen in the worst case, and about a third of that
// for ordinary logs. Where that memory or the threads cannot be had, the
// reader takes fewer threads, and without room for one slot it reads line by
// line, as the per-line frame does, within the channels' own buffers.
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

  // A reader for `threads` threads (the run's own and threads - 1 workers),
  // started on first use. 0 or less: read line by line.
  explicit LogReader(int threads);
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;
  // Stops the workers and waits for them.
  ~LogReader();

  // Reads input channel `ch` to the end of its data, every line counted and
  // every record line's echo and values written, as the per-line frame
  // does; failures are raised at `where`.
  LogLines readLog(int ch, SourcePlace where = SourcePlace());

  // The threads the reader uses once started: 0 when it reads line by line.
  int threads();

 private:
  struct Pipeline;
  void start();
  LogLines readLineByLine(int ch, SourcePlace where);

  int wanted_;
  bool started_ = false;
  std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace morvix

#endif  // MORVIX_RECORDS_LOG_READING_H_
