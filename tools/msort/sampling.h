// Sampling: the first lines of the input are counted into a hash table, and
// only when at most half of them are distinct is the whole input counted
// instead of sorted (counting.h). A regular file is sampled through a mapping
// of its start, so that a file that is then sorted has had nothing read or
// allocated for its sample; other input from the records of its first chunk.
#ifndef MORVIX_MSORT_SAMPLING_H_
#define MORVIX_MSORT_SAMPLING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msort/hashcount.h"
#include "msort/lines.h"
#include "msort/records.h"

namespace morvix::msort {

// Lines looked at before choosing between sorting and counting.
inline constexpr size_t kSampleLines = 64 * 1024;

// Whether counting pays for a sample of `lines` lines, `distinct` of them
// distinct.
bool countingPays(size_t distinct, uint64_t lines);

// Counts the lines of data[state.pos, end) into `table` as splitRuns finds
// them, at most kSampleLines; the split goes on from `state` and stops at
// the first line not counted. True when the table took them all and
// counting pays. Ends early, false, once more than half of kSampleLines are
// distinct and more than half of the lines so far.
bool sampleLines(const uint8_t* data, size_t end, SplitState& state, HashCounter& table,
                 std::vector<LineRef>& batch);

// Counts the lines of records[from, to) over `base` into `table`, in
// batches (runs of equal lines looked up once). False, with `from` at the
// first line not counted, when the table is full.
bool countRecords(HashCounter& table, const Record* records, const uint8_t* base, size_t& from,
                  size_t to, std::vector<LineRef>& batch);

// Counts the first kSampleLines of n records into `table`; `counted` says
// how many were counted. True when the table took them all and counting
// pays.
bool sampleRecords(HashCounter& table, const Record* records, size_t n, const uint8_t* base,
                   size_t& counted, std::vector<LineRef>& batch);

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_SAMPLING_H_
