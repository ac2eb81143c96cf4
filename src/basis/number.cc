/*
 * Turns single-precision values into text and whole numbers and does checked arithmetic on them.
 * Sums and quotients are computed in double and narrowed to float; a result that is not finite
 * becomes a run error at the caller's place instead of being returned. The functions share no
 * state.
 */
#include "basis/number.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace morvix {

Text numberText(float x) {
  // Negative zero compares equal too and so gets the blank sign.
  if (x == 0.0f) return " 0";
  Text result(1, x < 0 ? '-' : ' ');

  // Sixteen significant digits of the exact binary value; printf rounds
  // them correctly to nearest.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15e", std::fabs(static_cast<double>(x)));
  std::string digits;
  digits.push_back(buffer[0]);
  // The buffer holds one digit, the point, 15 digits, 'e' and the exponent from index 18. From
  // here on the value is digits times ten to the power e: 1234567 gives e = 6 - 15 = -9, and
  // dropping nine zeros brings e to 0.
  digits.append(buffer + 2, 15);
  int e = std::atoi(buffer + 18) - 15;  // the power of ten of the last digit

  auto dropTrailingZeros = [&] {
    while (digits.size() > 1 && digits.back() == '0') {
      digits.pop_back();
      ++e;
    }
  };
  dropTrailingZeros();

  if (digits.size() > 7) {
    // Only the eighth digit decides the rounding.
    bool up = digits[7] >= '5';
    // Cutting digits raises e by as many: 16777216 becomes 1677722 with e = 1, shown as "
    // 1.677722E+07".
    e += static_cast<int>(digits.size()) - 7;
    digits.resize(7);
    if (up) {
      int i = 6;
      while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
        digits[static_cast<std::size_t>(i)] = '0';
        --i;
      }
      // All seven digits were nines. 1e-8 is stored as 9.99999993922529e-09, so it rounds up to
      // the single digit 1 with e = -8.
      if (i < 0) {
        digits.assign(1, '1');
        e += 7;
      } else {
        ++digits[static_cast<std::size_t>(i)];
      }
    }
    dropTrailingZeros();
  }

  int n = static_cast<int>(digits.size());
  if (e > 7 || e < -7 || n + e > 7) {
    int power = e + n - 1;
    result.push_back(digits[0]);
    if (n > 1) {
      result.push_back('.');
      result.append(digits, 1);
    }
    result.push_back('E');
    result.push_back(power >= 0 ? '+' : '-');
    int magnitude = std::abs(power);
    if (magnitude >= 100) result.push_back(static_cast<char>('0' + magnitude / 100));
    result.push_back(static_cast<char>('0' + magnitude / 10 % 10));
    result.push_back(static_cast<char>('0' + magnitude % 10));
    return result;
  }

  // The number of digits before the point: 12.5 is "125" with e = -1, so p = 2. With p = -1, as
  // for 0.05, one zero follows the point, giving " .05".
  int p = n + e;
  if (e >= 0) {
    result.append(digits).append(static_cast<std::size_t>(e), '0');
  } else if (p >= 1) {
    result.append(digits, 0, static_cast<std::size_t>(p)).push_back('.');
    result.append(digits, static_cast<std::size_t>(p));
  } else {
    result.push_back('.');
    result.append(static_cast<std::size_t>(-p), '0').append(digits);
  }
  return result;
}

int toWhole(float x, SourcePlace where) {
  // nearbyint rounds in the current mode, which is to nearest, ties to even.
  double rounded = std::nearbyint(static_cast<double>(x));
  // Tests the rounded value, so 32767.5 fails but -32768.5 passes as -32768. The negated form also
  // catches NaN, for which both comparisons are false.
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) raiseRunError(kOverflow, where);
  return static_cast<int>(rounded);
}

float addNumbers(float a, float b, SourcePlace where) {
  float sum = static_cast<float>(static_cast<double>(a) + static_cast<double>(b));
  if (!std::isfinite(sum)) raiseRunError(kOverflow, where);
  return sum;
}

float divideNumbers(float a, float b, SourcePlace where) {
  // Checked first, because the quotient would be infinite or NaN and be reported as an overflow.
  if (b == 0.0f) raiseRunError(kDivisionByZero, where);
  float quotient = static_cast<float>(static_cast<double>(a) / static_cast<double>(b));
  if (!std::isfinite(quotient)) raiseRunError(kOverflow, where);
  return quotient;
}

Text wholeCountText(std::uint64_t n) {
  // Digits from the back; one count line per distinct value takes one.
  char buffer[24];
  char* at = buffer + sizeof buffer;
  // The body runs at least once, so 0 gives " 0"; the largest n needs 20 digits and the blank.
  do {
    *--at = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  *--at = ' ';
  return Text(at, static_cast<std::size_t>(buffer + sizeof buffer - at));
}

}  // namespace morvix
