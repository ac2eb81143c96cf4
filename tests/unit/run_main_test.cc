// The run sequence: the date and time texts of the run log, and whole runs
// in this process with the interpreter and the sort beside the program.
#include "run/run_main.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/clock.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/unit.h"

namespace morvix {
namespace {

using test::readFile;
using test::writeFile;

// A clock that stands still: the date and time given at construction are returned on each call, so
// texts made from them can be compared byte for byte.
class FixedClock final : public platform::Clock {
 public:
  FixedClock(platform::CalendarDate date, platform::ClockTime time) : date_(date), time_(time) {}
  platform::CalendarDate today() override { return date_; }
  platform::ClockTime now() override { return time_; }

 private:
  platform::CalendarDate date_;
  platform::ClockTime time_;
};

TEST(DateText, MonthDayYear) {
  struct Case {
    platform::CalendarDate date;
    const char* text;
  };
  const Case cases[] = {
      {{2008, 3, 5}, "03-05-2008"},
      {{2008, 12, 31}, "12-31-2008"},
      {{1999, 1, 1}, "01-01-1999"},
      {{2000, 2, 29}, "02-29-2000"},
  };
  for (const Case& c : cases) {
    FixedClock clock(c.date, {0, 0, 0, 0});
    platform::setClock(&clock);
    EXPECT_EQ(dateText(), c.text);
  }
  // The last clock ended with its loop turn, so the pointer to it must be withdrawn before other
  // code asks for the time.
  platform::setClock(nullptr);
}

// The fourth number decides the rounding: 49 is dropped, 50 adds a second. The carry runs through
// minutes and hours, so 9:04:59 with 99 becomes 09:05:00, but it stops at the hour: the last
// second of the day becomes 24:00:00, not 00:00:00.
TEST(TimeText, RoundedToWholeSeconds) {
  struct Case {
    platform::ClockTime time;
    const char* text;
  };
  const Case cases[] = {
      {{7, 8, 9, 0}, "07:08:09"},     {{7, 8, 9, 49}, "07:08:09"},   {{7, 8, 9, 50}, "07:08:10"},
      {{9, 4, 59, 99}, "09:05:00"},   {{9, 59, 59, 50}, "10:00:00"}, {{23, 59, 59, 50}, "24:00:00"},
      {{23, 59, 59, 49}, "23:59:59"}, {{0, 0, 0, 0}, "00:00:00"},
  };
  for (const Case& c : cases) {
    FixedClock clock({2008, 3, 15}, c.time);
    platform::setClock(&clock);
    EXPECT_EQ(timeText(), c.text);
  }
  platform::setClock(nullptr);
}

// Whole runs: the interpreter and the sort are the programs built beside
// this test binary.
class RunMainTest : public test::RunStateTest {
 protected:
  void SetUp() override {
    test::RunStateTest::SetUp();
    interpreter_.useBuiltShell();
    // The clock is a member of the fixture, so it outlives the run that reads it.
    platform::setClock(&clock_);
  }
  // The console bytes after the four banner lines.
  std::string afterBanner() {
    // Steps past four CR LF pairs. With fewer than four the whole output is returned, so that a
    // failed comparison shows what the run did print.
    std::string bytes = consoleBytes();
    std::size_t at = 0;
    for (int line = 0; line < 4 && at != std::string::npos; ++line) {
      at = bytes.find("\r\n", at);
      if (at != std::string::npos) at += 2;
    }
    return at == std::string::npos ? bytes : bytes.substr(at);
  }

  FixedClock clock_{{2008, 3, 15}, {9, 4, 7, 0}};

 private:
  test::SavedInterpreter interpreter_;
};

TEST_F(RunMainTest, TwoLogFiles) {
  writeFile("A.QBL", "2007-07-09 10:00:00 x|-|-|skip|GET /a.htm rest|200|512|ok|tail|\r\n");
  writeFile("B.QBL",
            "2007-07-09 10:01:00 x|q1|-|skip|GET /a.htm rest|200|512|ok|tail|\r\nshort line\r\n");
  EXPECT_EQ(runMain(), 0);
  std::string expected = "Dateien: 2 \r\nA.QBL (1).\r\nB.QBLFrag1: q1\r\n (2).\r\n";
  // The two complete lines differ in their second field only, "-" against "q1", so channel 2 has
  // two different entries and the others have one.
  for (int k = 1; k <= 10; ++k) {
    expected += "Kanal " + std::to_string(k) + " \r\nmit " + (k == 2 ? "2" : "1") +
                "  verschiedenen Eintraegen.\r\n";
  }
  EXPECT_EQ(afterBanner(), expected);
  // Each result line is a count and a value. The count is 2 although there are three log lines, so
  // "short line" adds nothing.
  EXPECT_EQ(readFile("morvix.1s"), "2 x\r\n");
  EXPECT_EQ(readFile("morvix.2s"), "1 q1\r\n1 -\r\n");
  // Of the field "GET /a.htm rest" only the middle word is counted.
  EXPECT_EQ(readFile("morvix.6s"), "2 /a.htm\r\n");
  EXPECT_EQ(readFile("morvix.10s"), "2 tail\r\n");
  EXPECT_EQ(readFile("morvix.log"),
            "===\r\nStart 03-15-2008 09:04:07\r\nEnd 03-15-2008 09:04:07\r\n");
  // The intermediate files must be gone after a complete run, while the list of log files in
  // morvix.tmp stays.
  for (const char* gone : {"morvix.1", "morvix.10", "morvix.msr"}) {
    EXPECT_FALSE(test::fileExists(gone)) << gone;
  }
  EXPECT_EQ(readFile("morvix.tmp"), "A.QBL\r\nB.QBL\r\n");
}

TEST_F(RunMainTest, NoLogFileEndsInTheFirstChannelWith62) {
  EXPECT_EQ(runMain(), 0);
  std::string bytes = afterBanner();
  // rfind from position 0 can match only at the very start, so this is a prefix check; what
  // follows "in " is left open and printed on failure.
  EXPECT_EQ(bytes.rfind("Dateien: 0 \r\nKanal 1 \r\n\r\nEingabe nach Dateiende in ", 0), 0u)
      << bytes;
  // The run stopped in the first channel, so the log has its start line but no end line.
  EXPECT_EQ(readFile("morvix.log"), "===\r\nStart 03-15-2008 09:04:07\r\n");
  EXPECT_EQ(readFile("morvix.2"), "");
}

}  // namespace
}  // namespace morvix
