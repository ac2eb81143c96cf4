/*
 * Cuts, joins, searches and compares byte strings, keeping no state between calls. The cutting
 * functions first narrow a view, which allocates nothing, and copy once at the end through
 * makeText. Functions that allocate by themselves turn std::bad_alloc into the same
 * kOutOfTextSpace error. Counts and positions are checked before any allocation, so a bad argument
 * is reported as kIllegalFunctionCall even when storage is short.
 */
#include "basis/text.h"

#include <algorithm>
#include <new>

namespace morvix {
namespace {

// Every new text is made here, so that a failed allocation becomes error 14.
Text makeText(std::string_view bytes, SourcePlace where) {
  try {
    return Text(bytes);
  } catch (const std::bad_alloc&) {
    raiseRunError(kOutOfTextSpace, where);
  }
}

std::string_view midView(std::string_view t, int s, int n, SourcePlace where) {
  // Must come before the casts: a negative n would turn into a huge count, and s = 0 would wrap
  // around.
  if (n < 0 || s < 1) raiseRunError(kIllegalFunctionCall, where);
  std::size_t start = static_cast<std::size_t>(s) - 1;
  // substr throws std::out_of_range for a start beyond the end. Otherwise it clamps the count:
  // "abcde" with s = 4, n = 9 gives start 3 and "de".
  if (start >= t.size()) return {};
  return t.substr(start, static_cast<std::size_t>(n));
}

std::string_view trimLeftView(std::string_view t) {
  std::size_t first = t.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : t.substr(first);
}

std::string_view trimRightView(std::string_view t) {
  std::size_t last = t.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : t.substr(0, last + 1);
}

}  // namespace

int textLength(std::string_view t) { return static_cast<int>(t.size()); }

Text concat(std::string_view a, std::string_view b, SourcePlace where) {
  if (a.size() + b.size() > static_cast<std::size_t>(kMaxTextLength)) {
    raiseRunError(kIllegalFunctionCall, where);
  }
  try {
    Text result;
    result.reserve(a.size() + b.size());
    result.append(a).append(b);
    return result;
  } catch (const std::bad_alloc&) {
    raiseRunError(kOutOfTextSpace, where);
  }
}

Text leftPart(std::string_view t, int n, SourcePlace where) {
  return makeText(midView(t, 1, n, where), where);
}

Text rightPart(std::string_view t, int n, SourcePlace where) {
  if (n < 0) raiseRunError(kIllegalFunctionCall, where);
  // Without this cap the subtraction below would wrap: 5 bytes with n = 9 give count 5, so the cut
  // starts at 0.
  std::size_t count = std::min(t.size(), static_cast<std::size_t>(n));
  return makeText(t.substr(t.size() - count), where);
}

Text midPart(std::string_view t, int s, SourcePlace where) {
  return makeText(midView(t, s, kMaxTextLength, where), where);
}

Text midPart(std::string_view t, int s, int n, SourcePlace where) {
  return makeText(midView(t, s, n, where), where);
}

int findText(std::string_view t, std::string_view p) {
  // Tested before p, so two empty texts give 0, not 1.
  if (t.empty()) return 0;
  if (p.empty()) return 1;
  std::size_t at = t.find(p);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

Text trimLeft(std::string_view t, SourcePlace where) { return makeText(trimLeftView(t), where); }

Text trimRight(std::string_view t, SourcePlace where) { return makeText(trimRightView(t), where); }

Text blanks(int n, SourcePlace where) {
  if (n < 0) raiseRunError(kIllegalFunctionCall, where);
  try {
    return Text(static_cast<std::size_t>(n), ' ');
  } catch (const std::bad_alloc&) {
    raiseRunError(kOutOfTextSpace, where);
  }
}

Order compareText(std::string_view a, std::string_view b) {
  // string_view compares as unsigned bytes (char_traits<char>::compare is
  // memcmp), shorter text first on a common prefix.
  int c = a.compare(b);
  // Only the sign of c carries meaning, not its size.
  return c < 0 ? Order::kBefore : (c == 0 ? Order::kEqual : Order::kAfter);
}

void assignText(Text& v, std::string_view t, SourcePlace where) {
  try {
    v.assign(t);
  } catch (const std::bad_alloc&) {
    raiseRunError(kOutOfTextSpace, where);
  }
}

void swapTexts(Text& a, Text& b) noexcept { a.swap(b); }

}  // namespace morvix
