// Whole runs of the built morvix in a fresh directory, compared byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/failure_report.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/run_dir.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace morvix::e2e {
namespace {

namespace fs = std::filesystem;
using test::endsWithReport;
using test::fileExists;
using test::kBanner;
using test::Launch;
using test::recordLine;
using test::RunResult;
using test::splitCrLf;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace report = test::report;

// The console of channels 1 to 10 where every channel has one distinct value
// but those listed in `distinct`.
std::string channelLines(std::map<int, int> distinct = {}) {
  std::string lines;
  for (int k = 1; k <= 10; ++k) {
    int n = distinct.count(k) ? distinct[k] : 1;
    lines += "Kanal " + std::to_string(k) + " \r\nmit " + std::to_string(n) +
             "  verschiedenen Eintraegen.\r\n";
  }
  return lines;
}

class RunTest : public test::RunDirTest {
 protected:
  RunResult runMorvix(Launch launch = {}) {
    launch.directory = logs();
    return test::runToEnd(launch);
  }
};

TEST_F(RunTest, TwoFileExample) {
  log("B.QBL", recordLine("x|q1|-|skip|GET /a.htm rest|200|512|ok|tail|") + "\r\nshort line\r\n");
  log("A.QBL", recordLine("x|-|-|skip|GET /a.htm rest|200|512|ok|tail|") + "\r\n");
  RunResult r = runMorvix();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.console, kBanner +
                           "Dateien: 2 \r\n"
                           "A.QBL (1).\r\n"
                           "B.QBLFrag1: q1\r\n"
                           " (2).\r\n" +
                           channelLines({{2, 2}}));
  const std::map<int, std::string> expected = {
      {1, "2 x\r\n"},    {2, "1 q1\r\n1 -\r\n"}, {3, "2 -\r\n"},   {4, "2 GET\r\n"},
      {5, "2 rest\r\n"}, {6, "2 /a.htm\r\n"},    {7, "2 200\r\n"}, {8, "2 512\r\n"},
      {9, "2 ok\r\n"},   {10, "2 tail\r\n"}};
  for (const auto& [k, bytes] : expected) {
    EXPECT_EQ(file("morvix." + std::to_string(k) + "s"), bytes) << "channel " << k;
    EXPECT_FALSE(fileExists(logs() / ("morvix." + std::to_string(k)))) << "count file " << k;
  }
  EXPECT_FALSE(fileExists(logs() / "morvix.msr"));
  EXPECT_EQ(file("morvix.tmp"), "A.QBL\r\nB.QBL\r\n");
  std::vector<std::string> runLog = splitCrLf(file("morvix.log"));
  ASSERT_EQ(runLog.size(), 3u);
  EXPECT_EQ(runLog[0], "===");
  EXPECT_THAT(
      runLog[1],
      MatchesRegex("Start [01][0-9]-[0-3][0-9]-20[0-9][0-9] [0-9][0-9]:[0-5][0-9]:[0-5][0-9]"));
  EXPECT_THAT(
      runLog[2],
      MatchesRegex("End [01][0-9]-[0-3][0-9]-20[0-9][0-9] [0-9][0-9]:[0-5][0-9]:[0-5][0-9]"));
}

TEST_F(RunTest, CutterExamplesReachTheFrequencyFiles) {
  // Examples 1 and 2 of the cutter, and two lines that yield no values.
  log("CUT.QBL",
      "abcdefghijklmnopqrs alpha | B-12 | - | skip |GET /a/b.htm  more words | 200 | 512|ok | "
      "done. |x \r\n"
      "abcdefghijklmnopqrs|one|-|two words|four| five six seven|tail\r\n"
      "abcdefghijklmnopqrs a|b|c|d|e\r\n"
      "a|b|c|d|e|f|g|h|i\r\n");
  RunResult r = runMorvix();
  EXPECT_EQ(
      r.console,
      kBanner +
          "Dateien: 1 \r\n"
          "CUT.QBLFrag1: B-12\r\n"
          "Frag2: two words\r\n"
          " (4).\r\n" +
          channelLines(
              {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2}, {10, 2}}));
  // Count width 1 (four lines); equal counts in descending byte order.
  const std::map<int, std::string> expected = {{1, "1 one\r\n1 alpha\r\n"},
                                               {2, "1 B-12\r\n1 -\r\n"},
                                               {3, "1 two words\r\n1 -\r\n"},
                                               {4, "1 GET\r\n1 \r\n"},
                                               {5, "1 six seven\r\n1 more words\r\n"},
                                               {6, "1 five\r\n1 /a/b.htm\r\n"},
                                               {7, "1 tail\r\n1 200\r\n"},
                                               {8, "1 512\r\n1 \r\n"},
                                               {9, "1 ok\r\n1 \r\n"},
                                               {10, "1 done. |\r\n1 \r\n"}};
  for (const auto& [k, bytes] : expected) {
    EXPECT_EQ(file("morvix." + std::to_string(k) + "s"), bytes) << "channel " << k;
  }
}

TEST_F(RunTest, LogFilesAreReadInByteOrderOfTheirNames) {
  const std::string line = recordLine("h|-|-|z|GET /x HTTP/1.0|200|1|-|ua|");
  for (std::string name : {"MAI.QBL", "APRIL.QBL", "JUNI.QBL", "april.qbl", "X.QBL", "XY.QBL"}) {
    log(name, line + "\r\n");
  }
  RunResult r = runMorvix();
  EXPECT_THAT(r.console, HasSubstr("Dateien: 6 \r\n"
                                   "APRIL.QBL (1).\r\nJUNI.QBL (1).\r\nMAI.QBL (1).\r\n"
                                   "X.QBL (1).\r\nXY.QBL (1).\r\napril.qbl (1).\r\n"));
  EXPECT_EQ(file("morvix.1s"), "6 h\r\n");
}

TEST_F(RunTest, EmptyLogFileShowsZeroLines) {
  log("A.QBL", recordLine("h|-|-|z|GET /x HTTP/1.0|200|1|-|ua|") + "\r\n");
  log("E.QBL", "");
  RunResult r = runMorvix();
  EXPECT_THAT(r.console, HasSubstr("A.QBL (1).\r\nE.QBL (0).\r\nKanal 1 \r\n"));
  EXPECT_EQ(file("morvix.1s"), "1 h\r\n");
}

TEST_F(RunTest, NoLogFileEndsWithInputPastEnd) {
  RunResult r = runMorvix();
  EXPECT_EQ(r.exitStatus, 0);
  ASSERT_EQ(r.console.rfind(kBanner + "Dateien: 0 \r\nKanal 1 \r\n", 0), 0u) << r.console;
  EXPECT_TRUE(endsWithReport(r.console, report::kPastEnd)) << r.console;
  EXPECT_EQ(r.console.find("Beliebige Taste"), std::string::npos);
  std::vector<std::string> runLog = splitCrLf(file("morvix.log"));
  ASSERT_EQ(runLog.size(), 2u);
  EXPECT_EQ(runLog[0], "===");
  EXPECT_THAT(runLog[1], HasSubstr("Start "));
  EXPECT_EQ(file("morvix.tmp"), "");
  for (int k = 1; k <= 10; ++k) {
    EXPECT_FALSE(fileExists(logs() / ("morvix." + std::to_string(k) + "s")));
  }
  // Channel 1 became the (empty) count file; channels 2 to 10 still hold
  // their (empty) values; the sorted value file stays.
  EXPECT_EQ(file("morvix.1"), "");
  EXPECT_EQ(file("morvix.10"), "");
  EXPECT_TRUE(fileExists(logs() / "morvix.msr"));
}

TEST_F(RunTest, LogFileThatVanishedBeforeItsTurn) {
  // An interpreter that lists one more name than there are files, as when a
  // log is removed between the listing and its turn.
  log("A.QBL", recordLine("h|-|-|z|GET /x HTTP/1.0|200|1|-|ua|") + "\r\n");
  RunResult r = test::runToEnd(
      withWrappedShell("case \"$2\" in dir*) printf 'GONE.QBL\\r\\n' >> morvix.tmp;; esac"));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.console.substr(0, r.console.find("\r\n\r\n") + 2),
            kBanner + "Dateien: 2 \r\nA.QBL (1).\r\n");
  EXPECT_TRUE(endsWithReport(r.console, report::kNotFound)) << r.console;
  EXPECT_EQ(splitCrLf(file("morvix.log")).size(), 2u);
  EXPECT_EQ(file("morvix.1"), "h\r\n");
}

TEST_F(RunTest, ChannelTenUsesItsTwoDigitSuffix) {
  log("A.QBL", recordLine("h|-|-|z|GET /x HTTP/1.0|200|1|-|tail one|") + "\r\n" +
                   recordLine("h|-|-|z|GET /x HTTP/1.0|200|1|-|tail two|") + "\r\n");
  RunResult r = runMorvix();
  EXPECT_THAT(r.console, HasSubstr("Kanal 10 \r\nmit 2  verschiedenen Eintraegen.\r\n"));
  EXPECT_EQ(file("morvix.10s"), "1 tail two\r\n1 tail one\r\n");
  EXPECT_FALSE(fileExists(logs() / "morvix.10"));
}

TEST_F(RunTest, SecondRunAppendsToTheRunLogAndReplacesTheRest) {
  log("A.QBL", recordLine("first|-|-|z|GET /x HTTP/1.0|200|1|-|ua|") + "\r\n");
  runMorvix();
  fs::remove(logs() / "A.QBL");
  log("B.QBL", recordLine("second|-|-|z|GET /x HTTP/1.0|200|1|-|ua|") + "\r\n");
  // Left over from an interrupted run: emptied by the next one.
  writeFile(logs() / "morvix.3", "stale\r\n");
  RunResult r = runMorvix();
  EXPECT_EQ(r.exitStatus, 0);
  std::vector<std::string> runLog = splitCrLf(file("morvix.log"));
  ASSERT_EQ(runLog.size(), 6u);
  EXPECT_EQ(runLog[3], "===");
  EXPECT_THAT(runLog[5], HasSubstr("End "));
  EXPECT_EQ(file("morvix.tmp"), "B.QBL\r\n");
  EXPECT_EQ(file("morvix.1s"), "1 second\r\n");
  EXPECT_EQ(file("morvix.3s"), "1 -\r\n");
}

TEST_F(RunTest, CountWidthFollowsTheTotalLineCount) {
  std::string lines;
  for (int i = 0; i < 12; ++i) {
    lines += recordLine((i < 10 ? "often" : "rare") +
                        std::string("|-|-|z|GET /x HTTP/1.0|200|1|-|ua|")) +
             "\r\n";
  }
  log("A.QBL", lines);
  runMorvix();
  EXPECT_EQ(file("morvix.1s"), "10 often\r\n 2 rare\r\n");
}

// The address of a report names the failing step of the run: a directory in
// place of the run log and one in place of a channel value file fail in two
// steps, with two addresses, each of which scripts/address turns back into
// the line of that step.
TEST_F(RunTest, ReportAddressNamesTheFailingStep) {
  struct Case {
    std::string directory;  // made where the run expects a file
    std::string step;       // the call on the line the address names
  };
  const Case cases[] = {{"morvix.log", "openAppend(kRunLog"}, {"morvix.5", "openOutput("}};
  const std::regex address("an Adresse ([0-9A-F]{4}:[0-9A-F]{4})\r\n$");
  std::set<std::string> addresses;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    test::TempDir here;
    writeFile(here / "A.QBL", recordLine("h|-|-|z|GET /x HTTP/1.0|200|1|-|ua|") + "\r\n");
    fs::create_directory(here / c.directory);
    Launch launch;
    launch.directory = here.path();
    RunResult r = test::runToEnd(launch);
    ASSERT_TRUE(endsWithReport(r.console, "Pfad-/Datei-Zugriffsfehler")) << r.console;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(r.console, found, address)) << r.console;
    addresses.insert(found[1]);

    Launch lookup;
    lookup.program = test::sourcePath("scripts/address");
    lookup.arguments = {found[1]};
    lookup.directory = here.path();
    RunResult place = test::runToEnd(lookup);
    ASSERT_EQ(place.exitStatus, 0) << place.errors;
    std::smatch at;
    const std::string printed = place.console;
    ASSERT_TRUE(std::regex_match(printed, at, std::regex("(src/run/run_main\\.cc):([0-9]+)\n")))
        << printed;
    std::vector<std::string> source;
    std::istringstream lines(test::readFile(test::sourcePath(at[1].str())));
    for (std::string line; std::getline(lines, line);) source.push_back(line);
    const std::size_t line = std::stoul(at[2]);
    ASSERT_LE(line, source.size());
    EXPECT_THAT(source[line - 1], HasSubstr(c.step));
  }
  EXPECT_EQ(addresses.size(), 2u);
}

TEST_F(RunTest, InterruptWhileReadingLogs) {
  // Enough lines that the run is still reading when the signal comes.
  std::string lines;
  for (int i = 0; i < 20000; ++i) {
    lines += recordLine("h" + std::to_string(i % 97) + "|-|-|z|GET /x" + std::to_string(i) +
                        " HTTP/1.0|200|1|-|ua|") +
             "\r\n";
  }
  for (int f = 0; f < 30; ++f) log("L" + std::to_string(100 + f) + ".QBL", lines);
  Launch l;
  l.directory = logs();
  test::Running running = test::start(l);
  // Wait until values are on disk, then interrupt.
  ASSERT_TRUE(test::waitFor([&] { return test::fileSize(logs() / "morvix.1") > 0; }));
  kill(running.pid(), SIGINT);
  RunResult r = running.wait();
  EXPECT_EQ(r.exitStatus, 0);
  ASSERT_GE(r.console.size(), 14u);
  EXPECT_EQ(r.console.substr(r.console.size() - 14), "*Unterbrochen*");
  // Right behind the console's text, with no line end put in before it: what
  // precedes it is a beginning of the console of the whole reading phase.
  std::string reading = kBanner + "Dateien: 30 \r\n";
  for (int f = 0; f < 30; ++f) reading += "L" + std::to_string(100 + f) + ".QBL (20000).\r\n";
  std::string before = r.console.substr(0, r.console.size() - 14);
  EXPECT_EQ(reading.compare(0, before.size(), before), 0) << before;
  EXPECT_EQ(splitCrLf(file("morvix.log")).size(), 2u);
  // Every value line written until then is in the files, each whole.
  std::string values = file("morvix.1");
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.substr(values.size() - 2), "\r\n");
  std::vector<std::string> ones = splitCrLf(values);
  for (std::size_t i = 0; i < ones.size(); ++i) {
    ASSERT_EQ(ones[i], "h" + std::to_string(i % 20000 % 97)) << "line " << i;
  }
  std::size_t tenth = splitCrLf(file("morvix.10")).size();
  EXPECT_TRUE(tenth == ones.size() || tenth + 1 == ones.size());
}

// The first `n` CPUs of the test's own affinity mask, for a run's child.
std::function<bool()> onCpus(int n) {
  cpu_set_t mine, chosen;
  CPU_ZERO(&mine);
  CPU_ZERO(&chosen);
  sched_getaffinity(0, sizeof mine, &mine);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
    if (!CPU_ISSET(cpu, &mine)) continue;
    CPU_SET(cpu, &chosen);
    ++taken;
  }
  return [chosen] { return sched_setaffinity(0, sizeof chosen, &chosen) == 0; };
}

// The reading phase on one core (line by line) and on four (on threads)
// leaves the same bytes: the console, the ten value
// files and every other file, also when a line too long ends the run deep
// in a log. Logs of several megabytes, so the reading is cut into chunks
// and done on threads; an msort that fails at once keeps the value files.
TEST_F(RunTest, OneCoreAndSeveralGiveTheSameReading) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one CPU only";
  auto lines = [](int count, int seed) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      int j = i * 31 + seed;
      text +=
          recordLine("h" + std::to_string(j % 97) + "|" +
                     (j % 40 == 0 ? "id" + std::to_string(j) : std::string("-")) + "|-|z|GET /p" +
                     std::to_string(j % 1000) + std::string(j % 61, 'x') + " HTTP/1.0|200|" +
                     std::to_string(j) + "|-|agent " + std::string(j % 200, 'a') + "|") +
          "\r\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::vector<std::string> logs;
    std::string lastReport;
  };
  const Case cases[] = {
      {"logs of megabytes",
       {lines(20000, 1), lines(9000, 2), "", lines(15000, 3)},
       report::kDeviceIo},
      {"a line too long in the second log",
       {lines(8000, 4), lines(7000, 5) + std::string(40000, 'L') + "\r\n" + lines(100, 6)},
       report::kFunctionCall},
      {"an end mark",
       {lines(9000, 7) + "\x1A" + lines(9000, 8), lines(5000, 9)},
       report::kDeviceIo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> seen[2];
    std::string console[2];
    for (int run = 0; run < 2; ++run) {
      fs::remove_all(logs());
      fs::remove_all(state());
      fs::create_directory(logs());
      for (std::size_t i = 0; i < c.logs.size(); ++i)
        log("L" + std::to_string(i) + ".QBL", c.logs[i]);
      Launch l = withFakeMsort("exit 1\n");
      l.inChild = onCpus(run == 0 ? 1 : 4);
      l.directory = logs();
      RunResult r = test::runToEnd(l);
      ASSERT_EQ(r.exitStatus, 0);
      EXPECT_TRUE(endsWithReport(r.console, c.lastReport))
          << r.console.substr(r.console.size() - 200);
      console[run] = r.console;
      for (const std::string& name : test::listDirectory(logs())) {
        if (name != "morvix.log") seen[run][name] = file(name);
      }
    }
    EXPECT_EQ(console[0], console[1]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_GT(seen[1]["morvix.10"].size(), 1000000u);
  }
}

}  // namespace
}  // namespace morvix::e2e
