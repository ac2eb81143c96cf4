// The merge: the frequency files of several complete runs into the ten that
// one run over all their logs would have written, byte for byte.
//
// Counts of equal values add up, and the count width is the number of
// digits of the summed total line count; the count lines are then ordered
// as a run orders them, by msort -r. Memory does not grow with the number of
// distinct values: every channel goes through msort twice (by value, to add
// up the counts of equal values, then by count line) and the merge itself
// holds one line at a time.
#ifndef MORVIX_MERGE_MERGE_H_
#define MORVIX_MERGE_MERGE_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/part.h"
#include "merge/sort_child.h"

namespace morvix::merge {

struct MergeSetup {
  std::filesystem::path outputDirectory;
  std::vector<PartRequest> parts;
  SortSetup sort;
};

struct MergeSummary {
  std::vector<Part> parts;
  std::uint64_t totalLines = 0;
  int width = 0;
  std::array<std::uint64_t, 10> distinct{};  // count lines per channel
};

// Where a merge stands, for the console: one line of German text.
using Progress = std::function<void(const std::string&)>;

// Checks the output directory and every part, then merges. Throws
// MergeError (nothing is written then) or Interrupted.
MergeSummary runMerge(const MergeSetup& setup, const Progress& progress);

// What `morvix-merge --count DIR` does: the checks of a merge on one part,
// its frequency files included. Throws as runMerge.
Part checkPart(const PartRequest& request);

// The count line of a merged value without its line end: the count
// right-aligned in `width` (a count wider than that keeps all its digits),
// one blank, the value.
void appendCountLine(std::string& out, std::uint64_t count, std::string_view value, int width);

}  // namespace morvix::merge

#endif  // MORVIX_MERGE_MERGE_H_
