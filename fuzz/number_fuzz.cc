// Fuzzes numberText and toWhole with every finite float: the text has its
// shape (sign position, plain or exponent form, 2 to 13 bytes) and reads back
// within the rounding to seven significant digits; toWhole gives the nearest
// whole number, ties to even, or run error 6 outside the 16-bit range.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basis/number.h"
#include "basis/run_error.h"
#include "fuzz_check.h"

namespace morvix::fuzz {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Plain form: digits with at most one '.', no leading zero before the point
// (except the lone "0"), no trailing zero behind it, and no point at the end.
bool isPlainForm(const std::string& t) {
  if (t == "0") return true;
  std::size_t point = t.find('.');
  if (point != std::string::npos && t.find('.', point + 1) != std::string::npos) return false;
  for (char c : t) {
    if (c != '.' && !isDigit(c)) return false;
  }
  if (t.empty() || t.front() == '0' || t.back() == '.') return false;
  return point == std::string::npos || t.back() != '0';
}

// Exponent form: d[.ddd]E(+|-)dd, at most seven digits before the E, no
// trailing zero behind the point.
bool isExponentForm(const std::string& t) {
  std::size_t e = t.find('E');
  if (e == std::string::npos || t.size() != e + 4) return false;
  if ((t[e + 1] != '+' && t[e + 1] != '-') || !isDigit(t[e + 2]) || !isDigit(t[e + 3])) {
    return false;
  }
  std::string mantissa = t.substr(0, e);
  if (mantissa.empty() || !isDigit(mantissa[0]) || mantissa[0] == '0') return false;
  if (mantissa.size() == 1) return true;
  if (mantissa[1] != '.' || mantissa.size() < 3 || mantissa.size() > 9) return false;
  for (std::size_t i = 2; i < mantissa.size(); ++i) {
    if (!isDigit(mantissa[i])) return false;
  }
  return mantissa.back() != '0';
}

// The number of significant digits of a well-formed number text and the
// decimal exponent of its last digit.
void formDigits(const std::string& form, int& n, int& e) {
  std::size_t mark = form.find('E');
  std::string digits;
  int fraction = 0;
  bool afterPoint = false;
  for (std::size_t i = 0; i < std::min(mark, form.size()); ++i) {
    if (form[i] == '.') {
      afterPoint = true;
    } else {
      digits.push_back(form[i]);
      if (afterPoint) ++fraction;
    }
  }
  int trailing = 0;
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++trailing;
  }
  std::size_t lead = digits.find_first_not_of('0');
  if (lead != std::string::npos && lead > 0) digits.erase(0, lead);
  n = static_cast<int>(digits.size());
  e = trailing - fraction;
  if (mark != std::string::npos) e += std::atoi(form.c_str() + mark + 1);
}

void checkNumberText(float x) {
  Text text = numberText(x);
  check(text.size() >= 2 && text.size() <= 13, "number text of 2 to 13 bytes");
  check(text[0] == (x < 0 ? '-' : ' '), "sign position");
  std::string form = text.substr(1);
  check(isPlainForm(form) || isExponentForm(form), "plain or exponent form");
  double back = std::strtod(form.c_str(), nullptr);
  double magnitude = std::fabs(static_cast<double>(x));
  if (magnitude == 0) {
    check(form == "0", "zero is 0");
    return;
  }
  // Half a unit of the seventh significant digit; the digits are rounded to
  // sixteen first, which may add a hair.
  double unit = std::pow(10.0, std::floor(std::log10(magnitude)) - 6);
  if (std::fabs(back - magnitude) > unit * 0.5000001) {
    std::fprintf(stderr, "x = %.9g, text \"%s\"\n", static_cast<double>(x), text.c_str());
    check(false, "number text reads back to the rounded value");
  }
  // n significant digits and the exponent e of the last one decide the form.
  int n = 0;
  int e = 0;
  formDigits(form, n, e);
  check(n >= 1 && n <= 7, "one to seven significant digits");
  bool exponent = form.find('E') != std::string::npos;
  if (exponent != (e > 7 || e < -7 || n + e > 7)) {
    std::fprintf(stderr, "x = %.9g, text \"%s\"\n", static_cast<double>(x), text.c_str());
    check(false, "exponent form exactly when e > 7, e < -7 or n + e > 7");
  }
}

void checkToWhole(float x) {
  double nearest = std::nearbyint(static_cast<double>(x));
  bool fits = nearest >= -32768.0 && nearest <= 32767.0;
  try {
    int w = toWhole(x);
    check(fits, "toWhole outside -32,768..32,767 must raise error 6");
    check(static_cast<double>(w) == nearest, "toWhole rounds to nearest, ties to even");
  } catch (const RunError& e) {
    check(!fits, "toWhole raised for a value in range");
    check(e.number == 6, "toWhole raises error 6");
  }
}

}  // namespace
}  // namespace morvix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::fesetround(FE_TONEAREST);
  for (std::size_t i = 0; i + sizeof(float) <= size; i += sizeof(float)) {
    float x;
    std::memcpy(&x, data + i, sizeof x);
    if (!std::isfinite(x)) continue;
    morvix::fuzz::checkNumberText(x);
    morvix::fuzz::checkToWhole(x);
  }
  return 0;
}
