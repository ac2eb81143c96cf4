// The counting pass of a large sorted value file in chunks on several
// threads: workers read and count chunks of the file at once, and the run's
// thread writes their count lines in order, joining the runs of equal values
// that cross a chunk's end. Small files, and machines with one processor,
// keep the line-by-line pass of counter.cc.
//
// Nothing a user sees differs from the line-by-line pass: the count file
// gets the same bytes through the same channel, 512 bytes at a time, from
// the run's thread alone, so a full disk shows at the same write with the
// same bytes before it, and an interrupt between two chunks leaves whole
// count lines. The workers only read. A chunk that holds anything but plain
// lines ending in CR LF (byte 0, a lone CR or LF, the end mark, a line beyond
// 32,767 bytes) or that cannot be read hands the rest of the file, from the
// start of its first line, back to the line-by-line pass, which meets it by
// its own rules (and raises its own failure there).
//
// Memory: each of the T workers (as many as the process has processors, at
// most 8) reads into a buffer of its own (chunkBytes + 32 KiB), and the work
// is handed over in 32 * T slots, each a chunk's count lines and the values
// of its first and last runs (at most 32 KiB each); the workers take no new
// chunk while more than 4 MiB of count lines wait, and a slot's room for
// lines beyond 64 KiB is given back once they are written. With the default
// chunk of 256 KiB: about T * 0.3 MiB and a few KiB a slot for real values,
// at most T * 0.3 MiB + 32 * T * 64 KiB + 4 MiB + the room of the chunks
// under way (T * 3.3 MiB), whatever the file's size.
#ifndef MORVIX_FREQUENCY_CHUNKED_COUNT_H_
#define MORVIX_FREQUENCY_CHUNKED_COUNT_H_

#include <cstddef>
#include <cstdint>

#include "basis/run_error.h"
#include "basis/text.h"

namespace morvix {

// Where the counting pass stands between two lines: the value of the run
// under way, its length so far (0 before the first line), and the distinct
// counter (the count lines written, plus one).
struct CountState {
  Text previous;
  std::uint64_t runLength = 0;
  float distinct = 1;
};

// When the chunked pass takes a file, and how.
struct ChunkedCountSettings {
  std::int64_t smallestFile = 0;  // files of fewer bytes stay line by line
  std::size_t chunkBytes = 0;     // the bytes of one chunk, at least 1
  int threads = 0;                // workers; below 2 every file stays line by line
};

// The settings in force: the defaults (measured, docs/performance.md), with
// as many workers as the process has processors (at most 8), unless
// replaced.
ChunkedCountSettings chunkedCountSettings();
// Replaces the settings (tests, benchmarks); chunkBytes 0 puts the defaults back.
void setChunkedCountSettings(const ChunkedCountSettings& settings);

// What the chunked pass did: every line counted, or the byte at which the
// line-by-line pass takes over (0 when the file is not for it).
struct ChunkedOutcome {
  bool done = false;
  std::int64_t resumeAt = 0;
};

// Counts the lines of input channel `in`, nothing read from it yet, into
// `state`, writing every count line but the last run's to output channel
// `out` in the count width `width`, each reported at `writeStep` when it
// fails, and checking for an interrupt between chunks. When not done, the
// lines before `resumeAt` are counted into `state` and their count lines
// written, and the channel has read nothing.
ChunkedOutcome countInChunks(int in, int out, int width, CountState& state, SourcePlace writeStep);

}  // namespace morvix

#endif  // MORVIX_FREQUENCY_CHUNKED_COUNT_H_
