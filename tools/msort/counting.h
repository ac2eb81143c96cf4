// Counting: when the sample shows that the input repeats a lot, every line is
// counted into a hash table (hashcount.h) over the whole input
// (count_input.h). Each block of input is cut at line ends into one slice per
// counting thread, and every thread counts its slice into a table of its own;
// with many distinct lines in a mapped file, every thread counts a partition
// of the lines' hashes instead (partcount.h).
// A table that reaches its share of the budget, or whose growth the system
// refuses, goes out as a sorted run of (line, count) entries (runs.h); when
// such a table held fewer than two occurrences per line, counting stops
// paying, and the rest of the input is sorted in chunks instead.
#ifndef MORVIX_MSORT_COUNTING_H_
#define MORVIX_MSORT_COUNTING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "msort/chunks.h"
#include "msort/count_input.h"
#include "msort/hashcount.h"
#include "msort/merge.h"
#include "msort/options.h"
#include "msort/partcount.h"
#include "msort/runs.h"
#include "msort/threads.h"

namespace morvix::msort {

class Counting {
 public:
  // The helper threads that count are `crew`'s, kept for the whole sort.
  Counting(int in, const Options& options, Crew& crew);

  // Samples a regular file of `size` bytes from file offset `start` on
  // through a mapping of its start. True when counting pays: the sample's
  // lines are counted, and counting goes on in the mapping. False: nothing
  // was read and nothing is held; sorting reads the input from its start.
  bool sampleMapped(uint64_t start, uint64_t size);
  // Samples the first lines of the first chunk. When counting pays, counts
  // all of the chunk's lines (full tables go out to `runs`) and returns
  // true; then the chunk's unsplit bytes go to startReading().
  bool countChunk(const Chunk& chunk, RunStore& runs);
  // Reads on after the first chunk, starting with the bytes it left
  // unsplit.
  void startReading(const Unsplit& from);
  // The first chunk is gone: a table per thread, sharing the budget.
  void shareBudget();

  // Counts the rest of the input. False when counting stopped paying: the
  // lines from unsplit() on are not counted, and no table is held any more.
  bool countAll(RunStore& runs);
  // The bytes not counted, for sorting.
  Unsplit unsplit() const { return input_.unsplit(); }
  // Gives the input up to sorting, which reads on after unsplit().
  void leaveInput() { input_.leave(); }

  // Memory held: the input buffer and the tables (those that may be
  // counting on their threads now at their limits).
  uint64_t memoryHeld() const;
  // The tables that hold lines, for the output; none is held afterwards.
  std::vector<std::unique_ptr<HashCounter>> takeTables();

 private:
  // Bytes of a later window of a mapped file.
  size_t mappedWindow() const;
  std::unique_ptr<HashCounter> newTable() const;
  void makeHelperTables();
  bool countBlock(RunStore& runs);
  bool countRounds(RunStore& runs);
  size_t planRound(std::vector<size_t>& bounds);
  std::unique_ptr<HashCounter>& tableOf(size_t part);
  size_t planSlices(std::vector<size_t>& bounds);
  size_t countRange(HashCounter& table, size_t from, size_t to, std::vector<LineRef>& batch) const;
  size_t countRest(RunStore& runs);
  size_t countBatch(RunStore& runs);
  void finishSlices(const std::vector<size_t>& bounds, std::vector<size_t>& stops, RunStore& runs);
  bool spillFull(std::unique_ptr<HashCounter>& table, RunStore& runs, bool mayStop);

  unsigned threads_;
  uint64_t budget_;
  unsigned countThreads_;  // threads that count, each into a table of its own
  uint64_t limit_ = 0;     // of a table
  CountInput input_;
  std::unique_ptr<HashCounter> table_;                 // of the main thread
  std::vector<std::unique_ptr<HashCounter>> helpers_;  // one per helper thread
  std::vector<LineRef> batch_;
  std::vector<std::vector<LineRef>> helperBatches_;
  // Set when a mapped file is counted by partitions: table p counts
  // partition p, the main thread's the last one.
  std::unique_ptr<PartitionedLines> parts_;
  size_t roundSlice_ = 0;  // bytes of a round per thread
  Crew& crew_;
};

// The records of a table after sort(), for a run or a merge.
SortedRecords sortedRecords(const HashCounter& table);
// Sorts the table's distinct lines and writes them as a run.
void spillTable(HashCounter& table, RunStore& runs);
// Sorts the tables' distinct lines, each table on a thread of `crew`.
void sortTables(const std::vector<std::unique_ptr<HashCounter>>& tables, Crew& crew);
// The tables' output bytes, and the memory they take.
uint64_t outputBytesOf(const std::vector<std::unique_ptr<HashCounter>>& tables);
uint64_t memoryOf(const std::vector<std::unique_ptr<HashCounter>>& tables);

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_COUNTING_H_
