// Generators of adversarial log contents: seeded random bytes, lines of a
// given length, stray end marks and zero bytes, other line ends. The same
// seed always gives the same bytes.
#ifndef MORVIX_TESTS_RELIABILITY_CORPORA_H_
#define MORVIX_TESTS_RELIABILITY_CORPORA_H_

#include <cstdint>
#include <string>

namespace morvix::reliability::corpora {

// `size` random bytes of every value but the end mark 26; about one in
// twelve is a "|" and one in forty a carriage return, so many lines cut.
std::string garbage(std::uint32_t seed, std::size_t size);

// Every byte value 0 to 255 in turn, `rounds` times, as lines cut at "|".
std::string allByteValues(int rounds);

// A record line of exactly `length` bytes before its CR LF.
std::string lineOfLength(std::size_t length);

// Usable record lines with end marks (26) and zero bytes in odd places: in a
// value, right after a line end, as the last byte.
std::string strayControlBytes();

// `lines` record lines ended by `end` (e.g. "\r" or "\n").
std::string recordsEndedBy(const std::string& end, int lines);

}  // namespace morvix::reliability::corpora

#endif  // MORVIX_TESTS_RELIABILITY_CORPORA_H_
