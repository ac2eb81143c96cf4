// Signals during a run: SIGINT while a sort runs reaches the sort, not the
// run; SIGINT while counting, and SIGTERM or SIGHUP while reading the logs,
// end the run at the next step with "*Unterbrochen*", every file flushed and
// no End record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "fixture.h"

namespace morvix::reliability {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

class InterruptTest : public RunDirTest {
 protected:
  // The program in a process group of its own, as a terminal's foreground job.
  Launch inOwnGroup(Launch l) {
    l.inChild = [] { return ::setpgid(0, 0) == 0; };
    return l;
  }
  static void expectInterrupted(const RunResult& r) {
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_THAT(r.console, EndsWith("*Unterbrochen*"));
    EXPECT_EQ(countReports(r.console), 0u);
  }
};

TEST_F(InterruptTest, InterruptWhileASortRunsReachesTheSortOnly) {
  threeValueLogs();
  // The ascending sort of channel 2 waits for SIGINT, then sorts.
  Launch l = inOwnGroup(withFakeMsort(
      "if [ $CALL = 3 ]; then\n"
      "  trap ': >\"$STATE/got-sigint\"' INT\n"
      "  mkfifo \"$STATE/never\"; : >\"$STATE/sorting\"\n"
      "  while [ ! -e \"$STATE/got-sigint\" ]; do read -t 0.05 <>\"$STATE/never\"; done\n"
      "fi\n"
      "exec \"$REAL_MSORT\" \"$@\"\n"));
  Running running = start(l);
  ASSERT_TRUE(waitFor([&] { return fileExists(state() / "sorting"); }));
  ASSERT_EQ(::kill(-running.pid(), SIGINT), 0);  // the whole group, as Ctrl+C does
  RunResult r = running.wait();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(fileExists(state() / "got-sigint"));
  EXPECT_THAT(r.console, ::testing::Not(HasSubstr("*Unterbrochen*")));
  EXPECT_THAT(r.console, HasSubstr("Kanal 2 \r\nmit 3  verschiedenen Eintraegen.\r\nKanal 3 "));
  EXPECT_EQ(file("morvix.2s"), "1 i3\r\n1 i2\r\n1 i1\r\n");
  EXPECT_EQ(splitCrLf(file("morvix.log")).size(), 3u);
}

TEST_F(InterruptTest, InterruptWhileCounting) {
  log("A.QBL", recordLine("h|-|-|z|GET /a HTTP/1.0|200|1|-|ua|") + "\r\n");
  // The first sort hands over three million distinct values, so counting
  // them takes a while.
  std::string sorted, counted;
  char line[32];
  for (int i = 0; i < 3000000; ++i) {
    int n = std::snprintf(line, sizeof line, "v%07d\r\n", i);
    sorted.append(line, static_cast<std::size_t>(n));
    counted += "1 ";
    counted.append(line, static_cast<std::size_t>(n));
  }
  fs::create_directories(state());
  writeFile(state() / "sorted", sorted);
  Running running = start(withFakeMsort(
      "if [ $CALL = 1 ]; then exec cat \"$STATE/sorted\"; fi\nexec \"$REAL_MSORT\" \"$@\"\n"));
  // Count lines in morvix.1: the count file is being written.
  ASSERT_TRUE(waitFor([&] {
    std::error_code ignored;
    auto size = fs::file_size(logs() / "morvix.1", ignored);
    return !ignored && size > 8192;
  }));
  ASSERT_EQ(::kill(running.pid(), SIGINT), 0);
  RunResult r = running.wait();
  expectInterrupted(r);
  EXPECT_THAT(r.console, EndsWith("Kanal 1 \r\n*Unterbrochen*"));
  // A whole-line prefix of the count file, short of its end.
  std::string held = file("morvix.1");
  ASSERT_LT(held.size(), counted.size());
  EXPECT_EQ(held, counted.substr(0, held.size()));
  EXPECT_THAT(held, EndsWith("\r\n"));
  EXPECT_EQ(file("morvix.msr").size(), sorted.size());
  EXPECT_FALSE(fileExists(logs() / "morvix.1s"));
  expectStartRecordOnly();
}

TEST_F(InterruptTest, TerminateAndHangUpWhileReadingLogs) {
  std::string lines, expected;
  for (int i = 0; i < 20000; ++i) {
    lines += recordLine("h" + std::to_string(i) + "|-|-|z|GET /x HTTP/1.0|200|1|-|ua|") + "\r\n";
    expected += "h" + std::to_string(i) + "\r\n";
  }
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    for (int f = 0; f < 20; ++f) log("L" + std::to_string(100 + f) + ".QBL", lines);
    Running running = start(launch());
    ASSERT_TRUE(waitFor([&] {
      std::error_code ignored;
      auto size = fs::file_size(logs() / "morvix.1", ignored);
      return !ignored && size > 0;
    }));
    ASSERT_EQ(::kill(running.pid(), signal), 0);
    RunResult r = running.wait();
    expectInterrupted(r);
    EXPECT_THAT(r.console, ::testing::Not(HasSubstr("Kanal")));
    // Every value line written until the signal is there, whole.
    std::string values = file("morvix.1");
    ASSERT_THAT(values, EndsWith("\r\n"));
    std::vector<std::string> got = splitCrLf(values);
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i] + "\r\n", "h" + std::to_string(i % 20000) + "\r\n") << i;
    }
    std::size_t tenth = splitCrLf(file("morvix.10")).size();
    EXPECT_TRUE(tenth == got.size() || tenth + 1 == got.size());
    expectStartRecordOnly();
    fs::remove_all(logs());
    fs::create_directory(logs());
  }
}

}  // namespace
}  // namespace morvix::reliability
