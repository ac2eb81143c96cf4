#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "results/count_lines.h"
#include "results/run_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace morvix::results {
namespace {

namespace fs = std::filesystem;

class ResultsDirTest : public test::TempDirTest {
 protected:
  void write(const std::string& name, const std::string& bytes) {
    test::writeFile(dir_ / name, bytes);
  }
  // Sets a file's modification time to `t` seconds.
  void touch(const std::string& name, std::time_t t) { test::setModified(dir_ / name, t); }
  void writeAllFrequencyFiles(std::time_t at) {
    for (int k = 1; k <= kChannels; ++k) {
      write(frequencyFileName(k), "1 x\r\n");
      touch(frequencyFileName(k), at);
    }
  }
};

TEST(ParseStamp, LocalTimeAndTheRoundedUpMidnight) {
  std::optional<std::time_t> t = parseStamp("03-15-2008 09:04:07");
  ASSERT_TRUE(t);
  std::tm local{};
  localtime_r(&*t, &local);
  EXPECT_EQ(local.tm_year, 108);
  EXPECT_EQ(local.tm_mon, 2);
  EXPECT_EQ(local.tm_mday, 15);
  EXPECT_EQ(local.tm_hour, 9);
  EXPECT_EQ(local.tm_sec, 7);
  // 23:59:59.50 and later is written as 24:00:00 of the day that ends.
  EXPECT_EQ(parseStamp("12-31-2007 24:00:00"), parseStamp("01-01-2008 00:00:00"));
  for (const char* bad : {"", "3-15-2008 09:04:07", "03-15-2008 09:04", "13-01-2008 00:00:00",
                          "03-15-2008T09:04:07", "03-15-2008 09:60:00", "ab-cd-efgh ij:kl:mn"}) {
    EXPECT_FALSE(parseStamp(bad)) << bad;
  }
}

TEST(ReadLastRun, TheLastStartAndWhetherAnEndFollowsIt) {
  struct Case {
    std::string log;
    bool hasStart, complete;
    std::string start, end;
  };
  const std::vector<Case> cases = {
      {"", false, false, "", ""},
      {"===\r\nStart 03-15-2008 09:04:07\r\n", true, false, "03-15-2008 09:04:07", ""},
      {"===\r\nStart 03-15-2008 09:04:07\r\nEnd 03-15-2008 09:06:31\r\n", true, true,
       "03-15-2008 09:04:07", "03-15-2008 09:06:31"},
      // A complete run followed by one that ended early: the last one counts.
      {"===\r\nStart 01-01-2008 10:00:00\r\nEnd 01-01-2008 10:01:00\r\n"
       "===\r\nStart 01-02-2008 10:00:00\r\n",
       true, false, "01-02-2008 10:00:00", ""},
      // An End record before any Start belongs to no run; the last line needs no line end.
      {"End 01-01-2008 09:00:00\r\n===\r\nStart 01-01-2008 10:00:00\r\nEnd 01-01-2008 10:05:00",
       true, true, "01-01-2008 10:00:00", "01-01-2008 10:05:00"},
  };
  for (const Case& c : cases) {
    LastRun last = readLastRun(c.log);
    EXPECT_EQ(last.hasStart, c.hasStart) << c.log;
    EXPECT_EQ(last.complete, c.complete) << c.log;
    EXPECT_EQ(last.startStamp, c.start) << c.log;
    EXPECT_EQ(last.endStamp, c.end) << c.log;
  }
}

TEST_F(ResultsDirTest, StatesOfADirectory) {
  EXPECT_EQ(checkRun(dir_.path()).state, RunState::kNoRunLog);

  write("morvix.log", "===\r\nStart 03-15-2008 09:04:07\r\n");
  EXPECT_EQ(checkRun(dir_.path()).state, RunState::kIncomplete);

  write("morvix.log", "===\r\nStart 03-15-2008 09:04:07\r\nEnd 03-15-2008 09:06:31\r\n");
  std::time_t start = *parseStamp("03-15-2008 09:04:07");
  writeAllFrequencyFiles(start + 60);
  RunCheck check = checkRun(dir_.path());
  EXPECT_EQ(check.state, RunState::kComplete);
  EXPECT_NE(check.describe().find("03-15-2008 09:06:31"), std::string::npos);

  // The stamp is rounded to the second: a file of the second before is still the run's.
  touch("morvix.3s", start - 1);
  EXPECT_EQ(checkRun(dir_.path()).state, RunState::kComplete);
  touch("morvix.3s", start - 2);
  touch("morvix.10s", start - 3600);
  check = checkRun(dir_.path());
  EXPECT_EQ(check.state, RunState::kStale);
  EXPECT_EQ(check.staleChannels, (std::vector<int>{3, 10}));
  EXPECT_NE(check.describe().find("Kanal 3, 10"), std::string::npos);

  fs::remove(dir_ / "morvix.7s");
  check = checkRun(dir_.path());
  EXPECT_EQ(check.state, RunState::kMissing);
  EXPECT_EQ(check.missingChannels, (std::vector<int>{7}));

  write("morvix.log", "garbage\r\n");
  EXPECT_EQ(checkRun(dir_.path()).state, RunState::kNoStart);
}

TEST(ParseCountLine, FieldsAndRefusals) {
  CountLine line;
  ASSERT_TRUE(parseCountLine("  12 /index.html", line));
  EXPECT_EQ(line.count, 12u);
  EXPECT_EQ(line.value, "/index.html");
  EXPECT_EQ(line.width, 4u);
  // A count of the full width has no blank before it; the value may be empty
  // or begin with blanks.
  ASSERT_TRUE(parseCountLine("500 ", line));
  EXPECT_EQ(line.count, 500u);
  EXPECT_EQ(line.value, "");
  ASSERT_TRUE(parseCountLine("3  a b\n", line));
  EXPECT_EQ(line.value, " a b\n");
  for (const char* bad : {"", "   ", "12", "12x", "x 12", " 0 a", "99999999999999999999 a"}) {
    EXPECT_FALSE(parseCountLine(bad, line)) << bad;
  }
}

TEST_F(ResultsDirTest, ReaderStreamsLinesAcrossBlocks) {
  // Lines long enough to cross the reader's blocks, a lone LF inside a value,
  // and a last line without line end.
  std::string longValue(3 << 20, 'v');
  write("f", "  3 a\nb\r\n  2 " + longValue + "\r\n  1 \r\n  1 last");
  CountLineReader reader(dir_ / "f");
  CountLine line;
  std::vector<std::pair<std::uint64_t, std::string>> got;
  while (reader.next(line)) got.emplace_back(line.count, std::string(line.value));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (std::pair<std::uint64_t, std::string>{3, "a\nb"}));
  EXPECT_EQ(got[1].second, longValue);
  EXPECT_EQ(got[2], (std::pair<std::uint64_t, std::string>{1, ""}));
  EXPECT_EQ(got[3], (std::pair<std::uint64_t, std::string>{1, "last"}));
}

TEST_F(ResultsDirTest, ReaderNamesTheBadLine) {
  write("f", "2 a\r\n1 b\r\nnot a count\r\n");
  CountLineReader reader(dir_ / "f");
  CountLine line;
  ASSERT_TRUE(reader.next(line));
  ASSERT_TRUE(reader.next(line));
  try {
    reader.next(line);
    FAIL() << "no error";
  } catch (const ResultsError& e) {
    EXPECT_NE(std::string(e.what()).find("Zeile 3"), std::string::npos) << e.what();
  }
  EXPECT_THROW(CountLineReader(dir_ / "missing"), ResultsError);
}

}  // namespace
}  // namespace morvix::results
