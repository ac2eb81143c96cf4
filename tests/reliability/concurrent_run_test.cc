// Two runs at once in one directory: the second finds the directory locked,
// ends with error 70 and touches nothing; the first is not disturbed.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "reliability.h"

namespace morvix::reliability {
namespace {

class ConcurrentRunTest : public RunDirTest {};

TEST_F(ConcurrentRunTest, SecondRunAtOnceEndsWithErrorSeventyAndTouchesNothing) {
  threeValueLogs();
  // Left by an earlier run: a run log, a file list and frequency files.
  log("morvix.log", "===\r\nStart 01-01-2007 10:00:00\r\n");
  log("morvix.3s", "old\r\n");
  fs::path gate = dir_ / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The first sort of the first run holds until the test opens the gate.
  Launch first = withFakeMsort("if [ $CALL = 1 ]; then cat \"" + gate.string() +
                               "\" >/dev/null; fi\nexec \"$REAL_MSORT\" \"$@\"\n");
  Running running = start(first);
  // Opening the gate for writing waits until the sort has opened it: from
  // then on the first run is in the middle of channel 1.
  int gateFd = ::open(gate.c_str(), O_WRONLY);
  ASSERT_GE(gateFd, 0);
  auto before = snapshot(logs());

  Launch second = launch();
  second.tag = "-second";
  RunResult r = runToEnd(second);
  ::close(gateFd);

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.console.find(kBanner + "\r\n" + report::kAccessDenied), 0u) << r.console;
  EXPECT_TRUE(endsWithReport(r.console, report::kAccessDenied));
  EXPECT_EQ(snapshot(logs()), before);

  RunResult done = running.wait();
  EXPECT_EQ(done.exitStatus, 0);
  EXPECT_EQ(countReports(done.console), 0u) << done.console;
  ASSERT_TRUE(oracle(logs(), dir_ / "expected"));
  EXPECT_THAT(differingFrequencyFiles(logs(), dir_ / "expected"), ::testing::IsEmpty());
  std::vector<std::string> runLog = splitCrLf(file("morvix.log"));
  ASSERT_EQ(runLog.size(), 5u);
  EXPECT_EQ(runLog[4].rfind("End ", 0), 0u);
}

// The lock ends with the run: a run right after a failed one starts normally.
TEST_F(ConcurrentRunTest, LockEndsWithTheRun) {
  RunResult failed = runToEnd(launch());  // no logs: error 62
  ASSERT_TRUE(endsWithReport(failed.console, report::kPastEnd));
  threeValueLogs();
  RunResult r = runToEnd(launch());
  EXPECT_EQ(countReports(r.console), 0u) << r.console;
  EXPECT_EQ(file("morvix.1s"), "1 h3\r\n1 h2\r\n1 h1\r\n");
}

}  // namespace
}  // namespace morvix::reliability
