// The run-length counter: one sorted value file into count lines, one per
// run of equal values: the run length right-aligned in the count width, one
// blank, the value.
//
// Run lengths are counted exactly at any size and written as plain digits,
// so the descending sort of the count lines orders them by falling run
// length even beyond the range of the single-precision counters.
#ifndef MORVIX_FREQUENCY_COUNTER_H_
#define MORVIX_FREQUENCY_COUNTER_H_

#include <cstdint>
#include <string_view>

#include "basis/text.h"

namespace morvix {

// The count width: the digits of the total line count (at least 1).
int countWidthOf(std::uint64_t totalLineCount);

// The count line of a run, without its line end: the last `width` bytes of
// `width` blanks followed by the run length's number text, one blank, the
// value.
Text formatCountLine(std::uint64_t runLength, std::string_view value, int width);

// The counting pass: reads input channel `in` to its end, writes one count
// line per run of equal lines to output channel `out`, shows
// "mit N  verschiedenen Eintraegen." on the console before the last count
// line, and returns the number of distinct values. Error 62 when the input
// is empty. Closes nothing.
float countRuns(int in, int out, int width);

}  // namespace morvix

#endif  // MORVIX_FREQUENCY_COUNTER_H_
