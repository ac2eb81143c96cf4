// Spilling and merging: sorted chunks and tables that leave memory become
// runs of (line, count) entries in temporary files. The runs open at once
// stay within the descriptors the process may open, by merging the smallest
// ones while the input is still read; at the end they are merged down, the
// smallest first, to what one merge with blocks from the budget takes.
#ifndef MORVIX_MSORT_RUNS_H_
#define MORVIX_MSORT_RUNS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "msort/merge.h"
#include "msort/options.h"
#include "msort/tempfiles.h"

namespace morvix::msort {

// The least block of a run in a merge under `budget`: 1/64 of it, between
// 4 KiB and 1 MiB.
size_t leastMergeBlock(uint64_t budget);

// The runs one merge takes at once: as many as `memory` holds blocks of
// `leastBlock` bytes, at most `maxOpen`, and at least 2.
size_t mergeFanIn(uint64_t memory, size_t leastBlock, size_t maxOpen);

// The merges that bring `runs` runs down to `fanIn` for the final merge: how
// many runs each takes, in order (each time the smallest runs). Every pass
// takes `fanIn` runs, the last only as many as leave exactly `fanIn`. Empty
// when `runs` <= `fanIn`. REQUIRES: fanIn >= 2.
std::vector<size_t> mergePasses(size_t runs, size_t fanIn);

class RunStore {
 public:
  // Asked before runs are merged while the input is still read: the bytes
  // of the budget the other stages hold, after they gave up what they keep
  // only for reuse.
  using HeldMemory = std::function<uint64_t()>;

  RunStore(const Options& options, const TempFiles& temps, HeldMemory held);
  ~RunStore();  // closes the runs
  RunStore(const RunStore&) = delete;
  RunStore& operator=(const RunStore&) = delete;

  // Writes each set of sorted records as a run, in parallel; when the
  // descriptors would not take a run each, merged into one run (after
  // merging older runs, should even that one not fit). The first run fixes
  // the runs that may be open at once: the descriptors left then, less one
  // for the output of a merge. Throws SortError (status 8 when no
  // descriptor is left for a file).
  // REQUIRES: called on the main thread (tempfiles.h).
  void spill(const std::vector<SortedRecords>& sorted);
  // Merges the smallest runs until one more may be opened. Called after a
  // spill while input follows, once the stage gave back the spilled memory.
  void makeRoom();

  bool empty() const { return runs_.empty(); }
  // The bytes of the runs' lines in the output.
  uint64_t outputBytes() const { return outputBytes_; }

  // Whether one merge takes the runs and `sources` more in memory, with
  // blocks from what `memoryInUse` leaves of the budget.
  bool fitOneMerge(uint64_t memoryInUse, size_t sources) const;
  // Merges the runs down to one merge's fan-in and opens them for that
  // merge, each with a block of what `memoryInUse` leaves of the budget.
  // The store is empty afterwards; the sources own the descriptors.
  std::vector<std::unique_ptr<MergeSource>> openForMerge(uint64_t memoryInUse);

 private:
  // A sorted run in a temporary file, from offset 0.
  struct Run {
    int fd;
    uint64_t bytes;
  };

  size_t maxOpen();
  size_t leastBlock() const { return leastMergeBlock(budget_); }
  size_t writeBlock() const;
  Run& newRun();
  void spillEach(const std::vector<SortedRecords>& sorted);
  void spillMerged(const std::vector<SortedRecords>& sorted);
  void limitOpen(size_t more);
  void mergeSmallest(size_t count, uint64_t memory);

  bool reverse_;
  unsigned threads_;
  uint64_t budget_;
  const TempFiles& temps_;
  HeldMemory held_;
  std::vector<Run> runs_;
  uint64_t outputBytes_ = 0;
  // Runs that may be open at once, with one descriptor more kept for the
  // output of a merge; 0 until the first run is made.
  size_t maxOpen_ = 0;
};

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_RUNS_H_
