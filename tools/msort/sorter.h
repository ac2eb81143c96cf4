// The sort of one input, stage by stage: the plan (plan.h); the sample that
// chooses between counting and sorting (sampling.h); counting in hash tables
// (counting.h) or sorting in chunks (chunks.h), both spilling sorted runs to
// temporary files when the memory budget is exhausted (runs.h); and the
// output, straight from one chunk or merged from all (output.h).
#ifndef MORVIX_MSORT_SORTER_H_
#define MORVIX_MSORT_SORTER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "msort/chunks.h"
#include "msort/counting.h"
#include "msort/options.h"
#include "msort/output.h"
#include "msort/plan.h"
#include "msort/runs.h"
#include "msort/tempfiles.h"
#include "msort/threads.h"

namespace morvix::msort {

class Sorter {
 public:
  Sorter(const Options& options, const TempFiles& temps) : options_(options), temps_(temps) {}
  Sorter(const Sorter&) = delete;
  Sorter& operator=(const Sorter&) = delete;

  // Sorts everything readable from `in` into `out` and closes `out`.
  // Throws SortError.
  void run(int in, int out);

 private:
  using Tables = std::vector<std::unique_ptr<HashCounter>>;

  bool sample(const InputPlan& plan, ChunkSorter& chunks, Counting& counting, RunStore& runs);
  void writeOutput(int out, ChunkSorter& chunks, Counting& counting, RunStore& runs, Crew& crew);
  void mergeAll(OutputWriter& writer, ChunkSorter& chunks, Tables& tables, RunStore& runs,
                Crew& crew);

  const Options options_;
  const TempFiles& temps_;
};

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_SORTER_H_
