// The sort of one input: reads it into chunks of line records and sorts each
// chunk (in parallel when several threads are allowed), or counts equal
// lines in a hash table when the input repeats a lot; spills to sorted runs
// in temporary files when the memory budget is exhausted; and merges all of
// it into the output.
#ifndef MORVIX_MSORT_SORTER_H_
#define MORVIX_MSORT_SORTER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "msort/hashcount.h"
#include "msort/io.h"
#include "msort/memory.h"
#include "msort/merge.h"
#include "msort/options.h"
#include "msort/records.h"
#include "msort/tempfiles.h"

namespace morvix::msort {

class Sorter {
 public:
  Sorter(const Options& options, const TempFiles& temps);
  ~Sorter();
  Sorter(const Sorter&) = delete;
  Sorter& operator=(const Sorter&) = delete;

  // Sorts everything readable from `in` into `out` and closes `out`.
  // Throws SortError.
  void run(int in, int out);

 private:
  // Input bytes at the front, records growing down from the back.
  struct Chunk {
    BigBuffer storage;
    uint8_t* buf = nullptr;
    size_t cap = 0;      // bytes, a multiple of 16
    size_t dataEnd = 0;  // bytes of input held
    size_t recLow = 0;   // records occupy [recLow, cap)
    uint64_t outputBytes = 0;  // of its lines in the output (with CR LF)
    std::thread worker;
    std::atomic<bool> sorted{false};  // by the worker, which then ends
    std::exception_ptr error;

    Record* records() { return reinterpret_cast<Record*>(buf + recLow); }
    size_t count() const { return (cap - recLow) / sizeof(Record); }
  };

  // Where the splitting of the input stands.
  struct ReadState {
    size_t pos = 0;       // first byte of the next line
    size_t scan = 0;      // no CR in [pos, scan)
    bool skipLf = false;  // the last line ended with a CR at the end of the data
    bool eof = false;
  };

  enum class Mode { kSample, kSort, kCount, kDone };

  // A sorted run in a temporary file, from offset 0.
  struct Run {
    int fd;
    uint64_t bytes;
  };

  void planChunks(int in);
  std::unique_ptr<Chunk> newChunk(size_t cap);
  BigBuffer mapChunk(size_t cap);
  void growChunk(Chunk& chunk);
  void releaseChunk(Chunk& chunk, bool keep = false);  // keep: as a spare buffer
  void dropSpares();
  size_t readRoom(const Chunk& chunk) const;

  void sortLoop(int in);
  bool sampleMapped();
  bool mapWindow(uint64_t at, size_t size);
  void nextWindow();
  void countLoop(int in);
  size_t countBatch();
  size_t planSlices(std::vector<size_t>& bounds);
  size_t countRange(HashCounter& counter, size_t from, size_t to, std::vector<LineRef>& batch);
  std::unique_ptr<HashCounter> newCounter() const;
  uint64_t counterLimit() const;
  bool chooseCounting(Chunk& chunk);
  void startCounting(std::unique_ptr<Chunk> chunk);
  void switchToSorting();

  void finishChunk(std::unique_ptr<Chunk> chunk, bool last = false);
  void sortChunk(Chunk& chunk);
  void waitChunk(Chunk& chunk);
  void waitAll();
  void spillChunks();
  void spillCounter(std::unique_ptr<HashCounter>& counter, bool maySwitch);
  size_t runBlock() const;

  void writeOutput(int out);
  void sortCounters(std::vector<std::unique_ptr<HashCounter>>& counters);
  size_t maxRuns();
  uint64_t memoryHeld() const;
  size_t maxFanIn(uint64_t memory);
  size_t minBlock() const;
  void limitOpenRuns(size_t more);
  void mergeRuns(size_t count, uint64_t memory);

  Options options_;
  unsigned countThreads_ = 1;  // threads that count, each into a table of its own
  const TempFiles& temps_;
  int in_ = -1;
  Mode mode_ = Mode::kSample;
  ReadState state_;

  uint64_t inputSize_ = 0;  // bytes still to come, when known
  uint64_t bytesRead_ = 0;
  size_t chunkCap_ = 0;
  uint64_t chunkMemory_ = 0;  // caps of the chunks alive
  std::unique_ptr<Chunk> current_;
  std::vector<std::unique_ptr<Chunk>> chunks_;  // full, sorted or being sorted
  std::vector<BigBuffer> spare_;                 // buffers of spilled chunks, for reuse
  std::atomic<unsigned> running_{0};

  std::unique_ptr<HashCounter> counter_;  // of the main thread
  std::vector<std::unique_ptr<HashCounter>> helperCounters_;  // one per helper thread
  std::vector<uint8_t> countInput_;  // input buffer while counting input that is read
  // Counting reads countData_[0, countEnd_): countInput_'s bytes, or a window
  // of a mapped regular file (`mapped_`) that starts at file offset
  // windowAt_; the file's bytes up to mapEnd_ are mapped, not read.
  const uint8_t* countData_ = nullptr;
  size_t countEnd_ = 0;
  bool mapped_ = false;
  FileMap window_;
  uint64_t windowAt_ = 0;
  uint64_t inputStart_ = 0;
  uint64_t mapEnd_ = 0;
  std::vector<LineRef> batch_;

  std::vector<Run> runs_;
  uint64_t runOutputBytes_ = 0;  // of the lines in runs_, in the output
  // Runs that may be open at once, with one descriptor more kept for the
  // output of a merge; 0 until the first run is made.
  size_t maxRuns_ = 0;
  std::vector<uint8_t> carry_;
  uint64_t splitBytes_ = 0;
  uint64_t splitLines_ = 0;
};

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_SORTER_H_
