// Signals during a run: SIGINT or SIGTERM while a sort runs reaches the sort,
// and the sort that ends by it ends the run right after; SIGINT while
// counting, and SIGTERM or SIGHUP while reading the logs, end the run at the
// next step with "*Unterbrochen*", every file flushed and no End record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "reliability.h"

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

// A stand-in sort that catches SIGINT and then sorts to the end: morvix
// ignores SIGINT while a command runs, the command ends with status 0, and
// the run goes on. (The real msort ends by the signal: see below.)
TEST_F(InterruptTest, SortThatSurvivesAnInterruptLetsTheRunGoOn) {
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

// One log of many lines whose channels 1 (host), 6 (URL) and 10 (agent) are
// all distinct and out of order, so that their sorts take a while; the other
// channels hold one value each.
void writeLongSortLog(const fs::path& path) {
  constexpr int kLines = 500000;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(kLines) * 80);
  char line[128];
  for (long i = 0; i < kLines; ++i) {
    long v = i * 7919 % kLines;
    int n = std::snprintf(
        line, sizeof line,
        "2007-07-09 10:00:00 h%07ld|-|-|z|GET /p%07ld HTTP/1.0|200|1|-|a%07ld|\r\n", v, v, v);
    bytes.append(line, static_cast<std::size_t>(n));
  }
  writeFile(path, bytes);
}

enum class Delivery {
  kCtrlCOnTheTerminal,
  kQuitOnTheTerminal,  // Ctrl+\: SIGQUIT
  kTerminateTheGroup,
  kInterruptTheSortOnly
};

struct SortToCatch {
  const char* what;
  int channel;
  bool reverse;  // the descending count sort
};

class InterruptedSortTest : public InterruptTest,
                            public testing::WithParamInterface<std::tuple<SortToCatch, Delivery>> {
};

// The real msort, caught while it sorts (stopped there by the test, so the
// moment cannot pass): Ctrl+C on the terminal (SIGINT to the whole
// foreground group, morvix too), Ctrl+\ (SIGQUIT so), SIGTERM to the
// group, or SIGINT to msort alone. Each time msort ends by the signal, and the run ends right after
// it with "*Unterbrochen*", the key prompt, exit status 0, no End record.
TEST_P(InterruptedSortTest, EndsTheRunAfterTheSort) {
  auto [sort, delivery] = GetParam();
  writeLongSortLog(logs() / "BIG.QBL");
  Launch l = launch();
  l.environment["LC_ALL"] = "C";
  // SIGQUIT would leave a core file of msort.
  l.inChild = [] {
    struct rlimit none = {0, 0};
    return ::setrlimit(RLIMIT_CORE, &none) == 0;
  };
  const std::string input = "morvix." + std::to_string(sort.channel);
  // On a loaded machine the sort may end before the test sees it: then the
  // run is made once more.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    for (const auto& entry : fs::directory_iterator(logs())) {
      if (entry.path().filename().string().rfind("morvix.", 0) == 0) fs::remove(entry.path());
    }
    TerminalRun run(l);
    pid_t msort = 0;
    waitFor(
        [&] {
          msort = runningChild(run.pid(), programPath("msort"), input, sort.reverse);
          return msort != 0 || run.exited();
        },
        120);
    bool caught = msort != 0 && ::kill(msort, SIGSTOP) == 0 &&
                  waitFor(
                      [&] {
                        return processState(msort) != 'R' && processState(msort) != 'S' &&
                               processState(msort) != 'D';
                      },
                      10) &&
                  processState(msort) == 'T';
    if (!caught) {
      if (msort != 0) ::kill(msort, SIGCONT);
      std::cerr << "attempt " << attempt << ": the sort was not caught while it ran\n";
      continue;
    }
    switch (delivery) {
      case Delivery::kCtrlCOnTheTerminal: run.type("\x03"); break;
      case Delivery::kQuitOnTheTerminal: run.type("\x1c"); break;
      case Delivery::kTerminateTheGroup: EXPECT_EQ(::kill(-run.pid(), SIGTERM), 0); break;
      case Delivery::kInterruptTheSortOnly: EXPECT_EQ(::kill(msort, SIGINT), 0); break;
    }
    ASSERT_EQ(::kill(msort, SIGCONT), 0);
    ASSERT_TRUE(
        run.readUntil("Beliebige Taste zum Fortsetzen dr\x81"
                      "cken"))
        << run.shown();
    ASSERT_TRUE(run.answerKeyPrompt()) << run.shown();
    RunResult r = run.wait();
    EXPECT_EQ(r.exitStatus, 0);
    std::string kanal = "Kanal " + std::to_string(sort.channel) + " \r\n";
    std::string before = sort.reverse ? kanal + "mit 500000  verschiedenen Eintraegen.\r\n" : kanal;
    // The terminal echoes Ctrl+C as "^C", Ctrl+\ as "^\".
    if (delivery == Delivery::kCtrlCOnTheTerminal) before += "^C";
    if (delivery == Delivery::kQuitOnTheTerminal) before += "^\\";
    EXPECT_THAT(r.console, HasSubstr(before + "*Unterbrochen*\r\nBeliebige Taste")) << r.console;
    EXPECT_EQ(countReports(r.console), 0u);
    EXPECT_THAT(r.console, ::testing::Not(HasSubstr("Kanal " + std::to_string(sort.channel + 1))));
    expectStartRecordOnly();
    return;
  }
  FAIL() << "the sort was never caught while it ran";
}

std::string caseName(const testing::TestParamInfo<std::tuple<SortToCatch, Delivery>>& param) {
  static const char* const kHow[] = {"CtrlC", "CtrlBackslash", "TermGroup", "IntSort"};
  return std::string(std::get<0>(param.param).what) +
         kHow[static_cast<int>(std::get<1>(param.param))];
}

INSTANTIATE_TEST_SUITE_P(FirstMiddleLast, InterruptedSortTest,
                         testing::Combine(testing::Values(SortToCatch{"First", 1, false},
                                                          SortToCatch{"Middle", 6, false},
                                                          SortToCatch{"Last", 10, true}),
                                          testing::Values(Delivery::kCtrlCOnTheTerminal,
                                                          Delivery::kQuitOnTheTerminal,
                                                          Delivery::kTerminateTheGroup,
                                                          Delivery::kInterruptTheSortOnly)),
                         caseName);

// SIGKILL of msort in the middle of the first sort: report 57, no End record,
// channel 1's values still in their file.
TEST_F(InterruptTest, SortKilledMidSortEndsTheRunWithADeviceError) {
  writeLongSortLog(logs() / "BIG.QBL");
  Running running = start(launch());
  pid_t msort = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        msort = runningChild(running.pid(), programPath("msort"), "morvix.1", false);
        return msort != 0;
      },
      120));
  ASSERT_EQ(::kill(msort, SIGKILL), 0);
  RunResult r = running.wait();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.console, HasSubstr("Kanal 1 \r\n\r\n" + report::kDeviceIo + " in Zeile"));
  EXPECT_TRUE(endsWithReport(r.console, report::kDeviceIo));
  EXPECT_EQ(splitCrLf(file("morvix.1")).size(), 500000u);
  EXPECT_FALSE(fileExists(logs() / "morvix.1s"));
  expectStartRecordOnly();
}

TEST_F(InterruptTest, InterruptWhileCounting) {
  log("A.QBL", recordLine("h|-|-|z|GET /a HTTP/1.0|200|1|-|ua|") + "\r\n");
  // The first sort hands over three million distinct values, so counting
  // them takes a while (in chunks on several threads, on a machine of two
  // processors or more: the signal reaches the run's own thread).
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
  ASSERT_TRUE(waitFor([&] { return fileSize(logs() / "morvix.1") > 8192; }));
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

TEST_F(InterruptTest, TerminateHangUpAndQuitWhileReadingLogs) {
  std::string lines, expected;
  for (int i = 0; i < 20000; ++i) {
    lines += recordLine("h" + std::to_string(i) + "|-|-|z|GET /x HTTP/1.0|200|1|-|ua|") + "\r\n";
    expected += "h" + std::to_string(i) + "\r\n";
  }
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    for (int f = 0; f < 20; ++f) log("L" + std::to_string(100 + f) + ".QBL", lines);
    Running running = start(launch());
    ASSERT_TRUE(waitFor([&] { return fileSize(logs() / "morvix.1") > 0; }));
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
