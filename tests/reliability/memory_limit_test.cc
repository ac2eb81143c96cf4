// Too little memory: runs under address-space limits from below what the
// loader needs up to what a run of 16,383 long names needs. Each run ends
// with exit status 0 and a clean report (or the loader refuses to start the
// program at all); none is killed and none hangs. Only morvix is limited:
// the interpreter lifts the soft limit, so the file list is always whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <optional>
#include <set>

#include "reliability.h"

namespace morvix::reliability {
namespace {

class MemoryLimitTest : public RunDirTest {};

TEST_F(MemoryLimitTest, EveryLimitGivesACleanEnd) {
  std::string listing;
  for (int i = 0; i < 16383; ++i) {
    std::string number = std::to_string(10000 + i);
    listing += "L" + number + std::string(116, 'X') + ".QBL\r\n";  // 126 bytes: the longest name
  }
  writeFile(dir_ / "listing", listing);
  Launch base = withWrappedShell("case \"$2\" in \"dir \"*) cp \"" + (dir_ / "listing").string() +
                                 "\" morvix.tmp;; esac");
  // The wrapper runs the interpreter without the limit.
  fs::path wrapper = dir_ / "shellbin" / "wrapped-shell";
  writeScript(wrapper, "ulimit -S -v unlimited\n" + readFile(wrapper).substr(12));

  std::set<std::string> texts;
  // Fine steps where the program starts to run, then one limit it fits in.
  std::vector<rlim_t> limits;
  for (rlim_t kib = 4096; kib <= 8192; kib += 256) limits.push_back(kib);
  limits.push_back(16384);
  for (rlim_t kib : limits) {
    SCOPED_TRACE(kib);
    Launch l = base;
    l.inChild = [kib] {
      struct rlimit limit {
        kib * 1024, RLIM_INFINITY
      };
      return ::setrlimit(RLIMIT_AS, &limit) == 0;
    };
    RunResult r = start(l).wait(120);
    ASSERT_FALSE(r.timedOut) << "hangs";
    EXPECT_EQ(r.signal, 0);
    if (r.exitStatus == 127 && r.console.empty()) continue;  // the loader could not map it
    EXPECT_EQ(r.exitStatus, 0);
    std::optional<std::string> last = lastReportText(r.console);
    ASSERT_TRUE(last) << r.console.substr(0, 300);
    EXPECT_EQ(countReports(r.console), 1u);
    texts.insert(*last);
    for (const auto& entry : fs::directory_iterator(logs())) {
      if (entry.path().filename() != "morvix.tmp") fs::remove(entry.path());
    }
  }
  // Beside the lack of memory, the largest limits reach the first log,
  // which does not exist.
  EXPECT_TRUE(texts.count(report::kMemory) || texts.count(report::kTextRoom));
  for (const std::string& text : texts) {
    EXPECT_TRUE(text == report::kMemory || text == report::kTextRoom || text == report::kNotFound)
        << text;
  }
  EXPECT_TRUE(texts.count(report::kNotFound));
}

// An address-space limit as a user sets it (`ulimit -v 3000000`), on morvix
// and so on every command: a complete run with the right results, as msort
// keeps its budget within the limit.
TEST_F(MemoryLimitTest, UlimitOfThreeGigabytesGivesACompleteRun) {
  // As `ulimit -v 3000000` sets it: the soft and the hard limit.
  auto ulimit = [] {
    struct rlimit limit = {3000000ull * 1024, 3000000ull * 1024};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
  };
  if (!msortEndsWith(0, ulimit, "/dev/null")) {
    GTEST_SKIP() << "needs an msort whose memory budget respects RLIMIT_AS";
  }
  threeValueLogs();
  std::string more;
  for (int i = 0; i < 50000; ++i) {
    more += recordLine("h" + std::to_string(i % 977) + "|-|-|z|GET /p" + std::to_string(i) +
                       " HTTP/1.0|200|" + std::to_string(i % 13) + "|-|ua|") +
            "\r\n";
  }
  log("C.QBL", more);
  Launch l = launch();
  l.inChild = ulimit;
  RunResult r = runToEnd(l);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(countReports(r.console), 0u) << r.console << r.errors;
  ASSERT_TRUE(oracle(logs(), dir_ / "expected"));
  EXPECT_THAT(differingFrequencyFiles(logs(), dir_ / "expected"), ::testing::IsEmpty());
  EXPECT_EQ(splitCrLf(file("morvix.log")).size(), 3u);
}

}  // namespace
}  // namespace morvix::reliability
