// Sorting in chunks: the input is read straight into chunks, its bytes from
// the front of a buffer and a 16-byte record per line growing down from the
// back; full chunks are sorted on worker threads, the last one by the reader.
// When the next chunk would pass the budget, the sorted chunks go out as
// runs (runs.h) and their buffers are kept for the next chunks.
#ifndef MORVIX_MSORT_CHUNKS_H_
#define MORVIX_MSORT_CHUNKS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "msort/lines.h"
#include "msort/memory.h"
#include "msort/merge.h"
#include "msort/options.h"
#include "msort/records.h"
#include "msort/runs.h"

namespace morvix::msort {

// Input bytes at the front, records growing down from the back.
struct Chunk {
  BigBuffer storage;
  uint8_t* buf = nullptr;
  size_t cap = 0;            // bytes, whole records
  size_t dataEnd = 0;        // bytes of input held
  size_t recLow = 0;         // records occupy [recLow, cap)
  uint64_t outputBytes = 0;  // of its lines in the output (with CR LF)
  std::thread worker;
  std::atomic<bool> sorted{false};  // by the worker, which then ends
  std::exception_ptr error;

  Record* records() { return reinterpret_cast<Record*>(buf + recLow); }
  const Record* records() const { return reinterpret_cast<const Record*>(buf + recLow); }
  size_t count() const { return (cap - recLow) / sizeof(Record); }
  // REQUIRES: sorted.
  SortedRecords sortedRecords() const { return {records(), count(), buf, false, outputBytes}; }
};

// The buffers of the chunks, and what they take of the budget: a buffer of
// a spilled chunk is kept as a spare for the next chunk of the usual size,
// whose pages are then there already.
class ChunkBuffers {
 public:
  explicit ChunkBuffers(size_t usualCap) : usualCap_(usualCap) {}

  size_t usualCap() const { return usualCap_; }
  // Bytes of the buffers alive, spares included.
  uint64_t memory() const { return memory_; }
  bool hasSpare(size_t cap) const { return cap == usualCap_ && !spares_.empty(); }

  // A spare buffer, or a new one (the spares given up for it). Throws
  // std::bad_alloc when the system refuses.
  BigBuffer take(size_t cap);
  // Grows a buffer taken here; false, with the buffer as it was, when the
  // system refuses.
  bool grow(BigBuffer& buffer, size_t cap);
  // Gives a buffer back: with `keep`, as a spare when it has the usual size.
  void give(BigBuffer buffer, bool keep);
  void dropSpares();

 private:
  size_t usualCap_;
  uint64_t memory_ = 0;
  std::vector<BigBuffer> spares_;
};

class ChunkSorter {
 public:
  ChunkSorter(int in, size_t chunkCap, const Options& options);
  ~ChunkSorter();  // waits for the workers
  ChunkSorter(const ChunkSorter&) = delete;
  ChunkSorter& operator=(const ChunkSorter&) = delete;

  // Reads the first chunk until it holds the lines of a sample
  // (sampling.h), is full or holds all of the input. Its records are not
  // sorted yet.
  const Chunk& fillSample(RunStore& runs);
  // The current chunk's bytes that are not split yet.
  Unsplit unsplit() const;
  // Gives up the current chunk and the spare buffers: counting took over
  // the input.
  void release();
  // Goes on with the input after another stage: the next chunk starts with
  // the bytes that stage left unsplit.
  void resume(const Unsplit& from, RunStore& runs);
  // Reads the rest of the input into chunks and sorts them; the sorted
  // chunks go out as runs whenever the next chunk would pass the budget.
  void sortAll(RunStore& runs);

  // Waits for the workers and gives up the spare buffers: the output
  // follows.
  void finish();
  // Writes the sorted chunks as runs and keeps their buffers as spares;
  // with `more`, input follows, and runs are merged until one more fits.
  void spill(RunStore& runs, bool more);
  // REQUIRES: finish() called.
  std::vector<SortedRecords> sorted() const;
  uint64_t outputBytes() const;
  uint64_t memory() const { return buffers_.memory(); }
  // Gives up the spare buffers (for a merge of runs); returns the memory
  // still held.
  uint64_t releaseSpares();

 private:
  enum class Filled { kFull, kAll, kSample };

  Filled fill(bool sampling);
  bool splitChunk(Chunk& c);
  size_t readRoom(const Chunk& c, bool sampling) const;
  void readInto(Chunk& c, size_t room);
  void nextChunk(RunStore& runs);
  std::unique_ptr<Chunk> newChunk(size_t cap, RunStore& runs);
  BigBuffer takeBuffer(size_t cap, RunStore& runs);
  void growChunk(Chunk& c, RunStore& runs);
  void releaseChunk(Chunk& c, bool keep);
  void sortChunk(std::unique_ptr<Chunk> chunk, bool last);
  void waitAll();

  int in_;
  unsigned threads_;
  uint64_t budget_;
  SplitState state_;
  ChunkBuffers buffers_;
  std::unique_ptr<Chunk> current_;
  std::vector<std::unique_ptr<Chunk>> chunks_;  // full, sorted or being sorted
  std::atomic<unsigned> running_{0};            // workers sorting
  std::vector<uint8_t> carry_;                  // a full chunk's unsplit tail
  uint64_t splitBytes_ = 0;
  uint64_t splitLines_ = 0;
};

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_CHUNKS_H_
