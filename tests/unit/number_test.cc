// Numbers: their decimal text, the whole-number conversion and the faults
// of arithmetic.
#include "basis/number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "support/unit.h"

namespace morvix {
namespace {

TEST(NumberText, PlainAndExponentForms) {
  struct Case {
    float value;
    const char* expected;
  };
  const Case cases[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {7.0f, " 7"},
      {-3.0f, "-3"},
      {1234567.0f, " 1234567"},
      {1200000.0f, " 1200000"},
      {3000000.0f, " 3000000"},
      {9999999.0f, " 9999999"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {16777215.0f, " 1.677722E+07"},
      {16777216.0f, " 1.677722E+07"},
      {0.5f, " .5"},
      {0.05f, " .05"},
      {2.5f, " 2.5"},
      {-2.5f, "-2.5"},
      {0.0123456f, " .0123456"},
      {0.01234567f, " 1.234567E-02"},
      {1e-7f, " .0000001"},
      {1e-8f, " 1E-08"},
      {32767.0f, " 32767"},
      {9999999.5f, " 1E+07"},
      {FLT_MAX, " 3.402823E+38"},
  };
  for (const Case& c : cases) EXPECT_EQ(numberText(c.value), c.expected) << c.value;
}

TEST(ToWhole, RoundsToNearestTiesToEven) {
  struct Case {
    float value;
    int expected;
  };
  const Case cases[] = {
      {2.5f, 2}, {3.5f, 4},         {-0.5f, 0},          {-2.5f, -2},         {0.49f, 0},
      {1.5f, 2}, {32767.4f, 32767}, {-32768.5f, -32768}, {-32768.0f, -32768}, {7.0f, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(toWhole(c.value), c.expected) << c.value;
}

// The range is judged after rounding: 32767.5 ties to the even 32768 and is outside, while
// -32768.5 ties to -32768 and is still inside. A NaN fails as well, though it compares false with
// both limits.
TEST(ToWhole, OutsideTheWholeRangeRaisesSix) {
  const float cases[] = {32767.5f,
                         32768.0f,
                         -32769.0f,
                         1e10f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
  for (float value : cases) EXPECT_RUN_ERROR(6, [=] { toWhole(value); }) << value;
}

// From 2^24 on floats are 2 apart, so 16777217 cannot be held and the sum falls back to 16777216.
// This is no run error; a counter just stands still.
TEST(Arithmetic, CounterStopsGrowingAt2To24) {
  EXPECT_EQ(addNumbers(16777215.0f, 1.0f), 16777216.0f);
  EXPECT_EQ(addNumbers(16777216.0f, 1.0f), 16777216.0f);
  EXPECT_EQ(addNumbers(8388608.0f, 8388608.0f), 16777216.0f);
}

TEST(Arithmetic, FaultsAreRunErrors) {
  EXPECT_RUN_ERROR(6, [] { addNumbers(FLT_MAX, FLT_MAX); });
  EXPECT_RUN_ERROR(6, [] { addNumbers(-FLT_MAX, -FLT_MAX); });
  EXPECT_RUN_ERROR(11, [] { divideNumbers(1.0f, 0.0f); });
  // A zero divisor of either sign raises 11, even for 0 / 0, which would otherwise give a NaN.
  EXPECT_RUN_ERROR(11, [] { divideNumbers(0.0f, -0.0f); });
  EXPECT_RUN_ERROR(6, [] { divideNumbers(FLT_MAX, 0.5f); });
  EXPECT_EQ(divideNumbers(1.0f, 4.0f), 0.25f);
}

// Agrees with numberText below 10000000, but goes on with plain digits where that one changes to
// an exponent, up to the full 64 bits.
TEST(WholeCountText, PlainDigitsBehindTheSignBlank) {
  EXPECT_EQ(wholeCountText(0), " 0");
  EXPECT_EQ(wholeCountText(9999999), numberText(9999999.0f));
  EXPECT_EQ(wholeCountText(16777300), " 16777300");
  EXPECT_EQ(wholeCountText(10), " 10");
  EXPECT_EQ(wholeCountText(UINT64_MAX), " 18446744073709551615");
  // Runs through 1, 4, 13, 40 and so on. All values tried are below 2^24, so the float holds each
  // exactly and the conversion to an integer loses nothing.
  for (float x = 1; x < 10000000; x = x * 3 + 1) {
    EXPECT_EQ(wholeCountText(static_cast<std::uint64_t>(x)), numberText(x)) << x;
  }
}

}  // namespace
}  // namespace morvix
