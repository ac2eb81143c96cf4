// Texts: byte strings of 0 to 32,767 bytes, and the operations on them.
//
// Every byte value may occur; nothing interprets a character set. Counts and
// positions are whole numbers, positions 1-based. An operation that would
// yield a text beyond 32,767 bytes or gets a negative count raises error 5;
// one whose result cannot be stored raises error 14, each at `where`, the
// caller's step. Arguments are views, so callers pass texts, literals or
// parts of buffers alike.
//
// These are the text operations of the program's definition, every one of
// them, including those the run itself does not call (leftPart, rightPart,
// findText, trimLeft, trimRight, blanks): they belong to the interface, with
// their edge cases, and are tested as such. sameText and trimmedView are the
// run's fast forms of compareText for equality and of trimRight then
// trimLeft.
#ifndef MORVIX_BASIS_TEXT_H_
#define MORVIX_BASIS_TEXT_H_

#include <string>
#include <string_view>

#include "basis/run_error.h"

namespace morvix {

using Text = std::string;

inline constexpr int kMaxTextLength = 32767;

// The outcome of compareText.
enum class Order { kBefore, kEqual, kAfter };

int textLength(std::string_view t);
// a then b; error 5 when longer than 32,767 bytes.
Text concat(std::string_view a, std::string_view b, SourcePlace where = SourcePlace());
// The first n bytes of t (all of t when n is at least its length).
Text leftPart(std::string_view t, int n, SourcePlace where = SourcePlace());
// The last n bytes of t (all of t when n is at least its length).
Text rightPart(std::string_view t, int n, SourcePlace where = SourcePlace());
// The bytes of t from position s on, to the end; error 5 when s < 1.
Text midPart(std::string_view t, int s, SourcePlace where = SourcePlace());
// At most n bytes of t from position s on; error 5 when n < 0 or s < 1.
Text midPart(std::string_view t, int s, int n, SourcePlace where = SourcePlace());
// Position of the first occurrence of p in t, or 0; 0 in an empty t, 1 for
// an empty p in a non-empty t.
int findText(std::string_view t, std::string_view p);
// t without its leading, or its trailing, blanks (0x20 only).
Text trimLeft(std::string_view t, SourcePlace where = SourcePlace());
Text trimRight(std::string_view t, SourcePlace where = SourcePlace());
// n blanks; error 5 when n < 0.
Text blanks(int n, SourcePlace where = SourcePlace());
// Unsigned bytes over the common length, then the shorter text first.
Order compareText(std::string_view a, std::string_view b);
// Whether a and b hold the same bytes (compareText gives kEqual): the
// lengths first, a short text compared in place.
inline bool sameText(std::string_view a, std::string_view b) {
  std::size_t n = a.size();
  if (n != b.size()) return false;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a.data());
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b.data());
  if (n >= 8 && n <= 16) {
    unsigned long long x0, x1, y0, y1;
    __builtin_memcpy(&x0, x, 8);
    __builtin_memcpy(&y0, y, 8);
    __builtin_memcpy(&x1, x + n - 8, 8);
    __builtin_memcpy(&y1, y + n - 8, 8);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  }
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (x[i] != y[i]) return false;
    }
    return true;
  }
  return __builtin_memcmp(x, y, n) == 0;
}

// v holds a copy of t; error 14 only.
void assignText(Text& v, std::string_view t, SourcePlace where = SourcePlace());
// Exchanges the two texts without copying their bytes.
void swapTexts(Text& a, Text& b) noexcept;

// t without its leading and trailing blanks, as a view into t: the cut of
// trimRight then trimLeft, for code that only looks at the part.
inline std::string_view trimmedView(std::string_view t) {
  if (t.empty() || (t.front() != ' ' && t.back() != ' ')) return t;
  const char* begin = t.data();
  const char* end = begin + t.size();
  while (end > begin && end[-1] == ' ') --end;
  while (begin < end && *begin == ' ') ++begin;
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace morvix

#endif  // MORVIX_BASIS_TEXT_H_
