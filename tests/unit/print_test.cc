// Printing: the console's fit rule and line ends, number items, and print
// statements to output channels.
#include "basis/print.h"

#include <gtest/gtest.h>

#include <string>

#include "basis/channels.h"
#include "support/files.h"
#include "support/unit.h"

namespace morvix {
namespace {

using test::readFile;

// Nothing is added to the shared fixture; the name only groups the printing tests.
class PrintTest : public test::RunStateTest {};

// A line holds 80 columns, and an item fits when column plus length is at most 80: 75 + 5 stays,
// 75 + 6 breaks first. At column 0 no break is made, however long the item, because a new line
// would give it no more room.
TEST_F(PrintTest, FitRuleBreaksBeforeAnItemThatDoesNotFit) {
  struct Case {
    const char* name;
    int column;  // where the console stands before the item
    std::string item;
    bool lineEnd;
    std::string expected;  // the bytes after the leading column filler
  };
  const Case cases[] = {
      {"5 bytes at 75 fill the line", 75, "abcde", false, "abcde"},
      {"6 bytes at 75 go to a new line", 75, "abcdef", false, "\r\nabcdef"},
      {"100 bytes at 0 are written whole", 0, std::string(100, 'y'), false, std::string(100, 'y')},
      {"100 bytes at 1 start a new line", 1, std::string(100, 'y'), false,
       "\r\n" + std::string(100, 'y')},
      {"empty item at 80", 80, "", true, "\r\n"},
      {"one byte at 80", 80, "z", false, "\r\nz"},
      {"item at 0 with line end", 0, "abc", true, "abc\r\n"},
  };
  for (const Case& c : cases) {
    // The expected bytes count from column 0 and an empty capture, so no case may inherit the
    // position of the one before.
    restartRun();
    std::string filler(static_cast<std::size_t>(c.column), 'x');
    // The filler itself starts at column 0, so even 80 bytes go out without a break and leave the
    // console exactly at the wanted column.
    if (c.column > 0) printText(filler, false);
    printText(c.item, c.lineEnd);
    EXPECT_EQ(consoleBytes(), filler + c.expected) << c.name;
  }
}

// A number has a blank or a minus sign in front and a blank behind. That is why "17 " followed by
// " verschiedenen" shows two blanks, and why 12345678, cut to seven digits, still begins with a
// blank.
TEST_F(PrintTest, NumberItemsCarryTheirBlanks) {
  printText("Dateien:", false);
  printNumber(3, true);
  printText("mit", false);
  printNumber(17, false);
  printText(" verschiedenen Eintraegen.", true);
  printNumber(-2.5f, true);
  printNumber(12345678.0f, true);
  EXPECT_EQ(consoleBytes(),
            "Dateien: 3 \r\n"
            "mit 17  verschiedenen Eintraegen.\r\n"
            "-2.5 \r\n"
            " 1.234568E+07 \r\n");
}

TEST_F(PrintTest, NumberItemIsFittedWithItsTrailingBlank) {
  // At column 78 the three bytes " 7 " do not fit in the two left.
  printText(std::string(78, 'x'), false);
  // Without the trailing blank the item would fit, as 78 + 2 = 80; with it the sum is 81, and the
  // whole item moves down, leading blank included.
  printNumber(7, true);
  EXPECT_EQ(consoleBytes(), std::string(78, 'x') + "\r\n 7 \r\n");
}

TEST_F(PrintTest, CarriageReturnOrLineFeedInsideAnItemIsAWholeLineEnd) {
  printText("a\rb\nc", false);
  // The column restarts after each of the two line ends, so only the "c" counts.
  EXPECT_EQ(consoleColumn(), 1);
  printText("d", true);
  EXPECT_EQ(consoleBytes(), "a\r\nb\r\ncd\r\n");
}

TEST_F(PrintTest, TerminalWrapsAfterColumn80RedirectedOutputDoesNot) {
  struct Case {
    bool terminal;
    int columnAfter85;
    std::string afterFull;  // an 80-byte item, then "abc"
  };
  const Case cases[] = {
      {false, 85, std::string(80, 'f') + "\r\nabc"},
      {true, 5, std::string(80, 'f') + "abc"},
  };
  for (const Case& c : cases) {
    // The terminal setting has to come before the restart, which begins the run with the console
    // as it is then.
    console_.setTerminal(false, c.terminal, false);
    restartRun();
    printText(std::string(85, 'w'), false);
    EXPECT_EQ(consoleColumn(), c.columnAfter85) << c.terminal;
    // The line end puts the column back to 0; clearConsole drops bytes but does not move the
    // column.
    printText("", true);
    clearConsole();
    printText(std::string(80, 'f'), false);
    printText("abc", false);
    // On a terminal 80 bytes bring the column back to 0, so "abc" needs no break. Redirected, the
    // column is 80, and 80 + 3 does not fit.
    EXPECT_EQ(consoleBytes(), c.afterFull) << c.terminal;
  }
}

TEST_F(PrintTest, WriteConsoleRawIgnoresTheFitRule) {
  printText(std::string(79, 'x'), false);
  writeConsoleRaw("raw!");
  // 79 + 4 = 83: raw bytes are still counted, past 80 too, and a line end among them restarts the
  // count.
  EXPECT_EQ(consoleColumn(), 83);
  writeConsoleRaw("\r\nab");
  EXPECT_EQ(consoleColumn(), 2);
  EXPECT_EQ(consoleBytes(), std::string(79, 'x') + "raw!\r\nab");
}

TEST_F(PrintTest, SelectOutputRefusesBadChannelsBeforeWriting) {
  test::writeFile("in.txt", "line\r\n");
  openInput("in.txt", 3);
  openOutput("out.txt", 4);
  printText(std::string(10, 'c'), false);
  struct Case {
    int ch;
    int error;
  };
  // Channel 5 was never opened and gives 52 like the numbers out of range; channel 3 is open, but
  // for input, and gives 54.
  const Case cases[] = {{0, 52}, {256, 52}, {-1, 52}, {5, 52}, {3, 54}};
  for (const Case& c : cases) {
    EXPECT_RUN_ERROR(c.error, [&] { printText(c.ch, "item", true); }) << c.ch;
    EXPECT_RUN_ERROR(c.error, [&] { selectOutput(c.ch); }) << c.ch;
  }
  // Nothing was written anywhere, and the console is still the target.
  printText("!", true);
  closeChannel(4);
  EXPECT_EQ(consoleBytes(), std::string(10, 'c') + "!\r\n");
  EXPECT_EQ(readFile("out.txt"), "");
  // The refused prints did not move the input channel either: its first line is still the next
  // one.
  EXPECT_EQ(readLine(3), "line");
}

TEST_F(PrintTest, ChannelLinesHaveNoFitRuleAndLeaveTheConsoleAlone) {
  openOutput("out.txt", 7);
  // The console is left in the middle of a line, so a break or a moved column caused by the
  // channel output would show before "back", which fits at 70 + 4.
  printText(std::string(70, 'c'), false);
  std::string item(300, 'v');
  printText(7, item, true);
  // A statement of several items: only the last one ends the line and gives
  // the console back.
  selectOutput(7);
  printText("n=", false);
  printNumber(5, true);
  printText("back", true);
  EXPECT_EQ(consoleColumn(), 0);
  closeChannel(7);
  EXPECT_EQ(readFile("out.txt"), item + "\r\nn= 5 \r\n");
  EXPECT_EQ(consoleBytes(), std::string(70, 'c') + "back\r\n");
}

}  // namespace
}  // namespace morvix
