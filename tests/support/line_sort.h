// The reference sort that msort's output is checked against, by the msort
// tests and by its fuzz target: a plain statement of msort's rules, without
// GoogleTest, so that the fuzz build can compile it alone.
#ifndef MORVIX_TESTS_SUPPORT_LINE_SORT_H_
#define MORVIX_TESTS_SUPPORT_LINE_SORT_H_

#include <string>
#include <string_view>

namespace morvix::test {

// The lines of `input` as msort cuts them (CR ends a line and takes an LF
// right behind it along; a lone LF and every other byte belong to the line;
// the last line needs no line end), in ascending order of unsigned bytes, a
// prefix first, or descending with `reverse`; each followed by CR LF.
std::string referenceSort(std::string_view input, bool reverse);

}  // namespace morvix::test

#endif  // MORVIX_TESTS_SUPPORT_LINE_SORT_H_
