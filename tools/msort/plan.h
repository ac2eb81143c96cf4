// The plan of a sort, made before the first read: what standard input is (for
// a regular file, where it stands and how many bytes follow) and how large
// the chunks are that it is sorted in.
#ifndef MORVIX_MSORT_PLAN_H_
#define MORVIX_MSORT_PLAN_H_

#include <cstddef>
#include <cstdint>

namespace morvix::msort {

struct InputPlan {
  uint64_t start = 0;   // the input's file offset, for a regular file
  uint64_t size = 0;    // bytes of a regular file from there on; 0: unknown or none
  size_t chunkCap = 0;  // bytes of a chunk, whole records
};

// Looks at `in` (fstat, its offset) and plans the chunks: when a regular
// file fits in `budget`, one chunk per thread, at most four; else chunks of
// a share of the budget, so that some are sorted or spilled while the next
// one fills.
InputPlan planInput(int in, uint64_t budget, unsigned threads);

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_PLAN_H_
