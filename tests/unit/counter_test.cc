// The run-length counter: the count width, the count line, and the
// counting pass over a sorted value file.
#include "frequency/counter.h"

#include <gtest/gtest.h>

#include <string>

#include "basis/channels.h"
#include "support/files.h"
#include "support/unit.h"

namespace morvix {
namespace {

using test::crLfLines;
using test::readFile;
using test::writeFile;

constexpr const char* kSentinel = " 356 64265 65 u75u75u 75u6758 572 1 7246767 4";

TEST(CountWidthOf, DigitsOfTheTotal) {
  struct Case {
    std::uint64_t total;
    int width;
  };
  // The pairs 9 and 10, and 9999999 and 10000000, sit on either side of a power of ten, where a
  // width is easily off by one. Zero still takes one digit.
  const Case cases[] = {{0, 1},       {9, 1},        {10, 2},       {4711, 4},
                        {9999999, 7}, {10000000, 8}, {123456789, 9}};
  for (const Case& c : cases) EXPECT_EQ(countWidthOf(c.total), c.width) << c.total;
}

TEST(FormatCountLine, CountRightAlignedInTheWidth) {
  struct Case {
    std::uint64_t run;
    const char* value;
    int width;
    const char* line;
  };
  // Exactly one blank separates the count from the value, and the value follows unchanged: " x "
  // after 7 gives two blanks in a row, and an empty value leaves the line ending in a blank.
  const Case cases[] = {
      {1, "abc", 3, "  1 abc"}, {42, "abc", 3, " 42 abc"}, {500, "abc", 3, "500 abc"},
      {3, "abc", 1, "3 abc"},   {5, "", 2, " 5 "},         {16777300, "a", 8, "16777300 a"},
      {7, " x ", 1, "7  x "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatCountLine(c.run, c.value, c.width), c.line) << c.run << " " << c.width;
  }
}

// When countRuns throws, count() leaves both channels open, so a test that expects an error has to
// close them itself.
class CountRunsTest : public test::RunStateTest {
 protected:
  // Counts the sorted bytes with width `width`; returns the distinct count.
  float count(const std::string& sorted, int width) {
    writeFile("morvix.msr", sorted);
    openInput("morvix.msr", 3);
    openOutput("morvix.3", 19);
    float distinct = countRuns(3, 19, width);
    closeChannel(3);
    // Output waits in the channel's buffer, so the count file can be read back only after this
    // close.
    closeChannel(19);
    return distinct;
  }
};

TEST_F(CountRunsTest, OneCountLinePerRun) {
  struct Case {
    const char* name;
    std::string sorted;
    int width;
    std::string countFile;
    float distinct;
  };
  const std::string sentinel = kSentinel;
  // The number of distinct values equals the number of lines in the count file. A missing last
  // line end changes nothing, and a first line equal to the sentinel must be counted like any
  // other, so two of them give 2.
  const Case cases[] = {
      {"one line", "v\r\n", 1, "1 v\r\n", 1},
      {"one line without line end", "v", 1, "1 v\r\n", 1},
      {"all equal", "a\r\na\r\na\r\n", 1, "3 a\r\n", 1},
      {"all different", "a\r\nb\r\nc\r\n", 2, " 1 a\r\n 1 b\r\n 1 c\r\n", 3},
      {"empty values", "\r\n\r\nx\r\n", 1, "2 \r\n1 x\r\n", 2},
      {"first line equal to the sentinel", sentinel + "\r\n" + sentinel + "\r\nz\r\n", 1,
       "2 " + sentinel + "\r\n1 z\r\n", 2},
      {"sentinel later in the file", "a\r\n" + sentinel + "\r\n", 1,
       "1 a\r\n1 " + sentinel + "\r\n", 2},
      {"case and trailing blanks differ", "A\r\na\r\na \r\n", 1, "1 A\r\n1 a\r\n1 a \r\n", 3},
      {"runs of mixed lengths",
       crLfLines("a", 3) + crLfLines("b", 3) + crLfLines("c", 1) + crLfLines("x", 12), 2,
       " 3 a\r\n 3 b\r\n 1 c\r\n12 x\r\n", 4},
      {"last run of one", "a\r\na\r\nb\r\n", 1, "2 a\r\n1 b\r\n", 2},
  };
  for (const Case& c : cases) {
    // The console is compared as a whole for each case, so text from the case before must not
    // remain.
    restartRun();
    EXPECT_EQ(count(c.sorted, c.width), c.distinct) << c.name;
    EXPECT_EQ(readFile("morvix.3"), c.countFile) << c.name;
    // The cast is needed because std::to_string would write the float 3 as "3.000000".
    EXPECT_EQ(consoleBytes(), "mit " + std::to_string(static_cast<int>(c.distinct)) +
                                  "  verschiedenen Eintraegen.\r\n")
        << c.name;
  }
}

TEST_F(CountRunsTest, SeventeenDistinctValues) {
  std::string sorted;
  // Runs from 'a' to 'q', one line each.
  for (char c = 'a'; c < 'a' + 17; ++c) sorted += crLfLines(std::string(1, c), 1);
  EXPECT_EQ(count(sorted, 2), 17.0f);
  EXPECT_EQ(consoleBytes(), "mit 17  verschiedenen Eintraegen.\r\n");
}

TEST_F(CountRunsTest, EmptyFileEndsWith62BeforeTheConsoleLine) {
  EXPECT_RUN_ERROR(62, [&] { count("", 1); });
  // The error skipped the closing in count(). Errors met while closing are ignored here, since
  // only the 62 matters.
  closeAllChannels([](const RunError&) {});
  EXPECT_EQ(consoleBytes(), "");
  EXPECT_EQ(readFile("morvix.3"), "");
}

// A channel of more than 2^24 equal values: the run length stays exact where
// a single-precision counter would stop at 16,777,216.
TEST_F(CountRunsTest, RunBeyondSinglePrecisionIsCountedExactly) {
  // This is 84 more than 2^24. From 16,777,216 on, adding 1 to a float rounds back to the same
  // number.
  constexpr std::uint64_t kLines = 16777300;
  std::string sorted;
  // Each line takes three bytes, about 50 MB in all, so the space is taken once instead of growing
  // step by step.
  sorted.reserve(kLines * 3);
  for (std::uint64_t i = 0; i < kLines; ++i) sorted.append("a\r\n");
  // The total has eight digits and the single run is as long as the total, so the count fills the
  // width without leading blanks.
  EXPECT_EQ(count(sorted, countWidthOf(kLines)), 1.0f);
  EXPECT_EQ(readFile("morvix.3"), "16777300 a\r\n");
  EXPECT_EQ(consoleBytes(), "mit 1  verschiedenen Eintraegen.\r\n");
}

}  // namespace
}  // namespace morvix
