// msort under the system's limits and interruptions, in real processes: an
// address-space limit (RLIMIT_AS) from 3 GB down to below where the program
// starts at all, a descriptor limit (RLIMIT_NOFILE) of a few dozen with
// hundreds of runs to merge, and system calls interrupted by EINTR, which
// strace injects.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "msort_run.h"
#include "support/paths.h"

namespace morvix::msort::e2e {
namespace {

// Counts the files created in a directory while it lives (inotify): msort's
// temporary files have a name only for a moment, but each is created.
class CreationCounter {
 public:
  explicit CreationCounter(const std::string& dir)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE);
  }
  ~CreationCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  size_t count() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof(buffer));
      if (n <= 0) return created_;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->mask & IN_CREATE) ++created_;
        p += sizeof(inotify_event) + event->len;
      }
    }
  }

 private:
  int fd_;
  size_t created_ = 0;
};

std::function<void()> limitTo(int resource, rlim_t soft, rlim_t hard) {
  return [=] {
    const struct rlimit limit = {soft, hard};
    if (::setrlimit(resource, &limit) != 0) ::_exit(126);
  };
}

// Lines of random digits and letters, nearly all distinct: sorted, not
// counted. Made fast, for inputs of tens of MB.
std::string distinctLines(uint64_t seed, size_t bytes) {
  std::mt19937_64 rng(seed);
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string input;
  input.reserve(bytes + 64);
  while (input.size() < bytes) {
    size_t length = 8 + rng() % 40;
    for (size_t i = 0; i < length; ++i) input += kAlphabet[rng() % 62];
    input += "\r\n";
  }
  return input;
}

class MsortSystemTest : public MsortTest {};

// --- Address space ---------------------------------------------------------

// Under RLIMIT_AS msort lowers its budget (also an explicit -S) and its
// threads to what fits, and spills when the input does not fit: the output
// is the same bytes as without the limit.
TEST_F(MsortSystemTest, AddressSpaceLimitsGiveTheSameOutput) {
  constexpr rlim_t kMiB = 1 << 20;
  const std::string sorted = distinctLines(1, 90 * kMiB);
  const std::string counted = randomInput(2, Shape::kRuns, 3000000);
  struct Case {
    rlim_t limit;
    const std::string* input;
    std::vector<std::string> args;
    bool spills;
  };
  const std::vector<Case> cases = {
      {rlim_t{3000000} * 1024, &sorted, {}, false},
      {rlim_t{3000000} * 1024, &counted, {"--parallel=1"}, false},
      {100 * 1000 * 1000, &sorted, {}, true},
      {100 * 1000 * 1000, &sorted, {"-S", "50G", "-r"}, true},
      {100 * 1000 * 1000, &counted, {"--parallel=4"}, false},
      {24 * kMiB, &counted, {"-S", "1T"}, false},
      {24 * kMiB, &sorted, {"-S", "1T", "--parallel=3"}, true},
      {12 * kMiB, &sorted, {"--parallel=1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + testing::PrintToString(c.args));
    Result free = run(c.args, *c.input);
    ASSERT_EQ(free.status, 0) << free.err;
    for (bool pipe : {false, true}) {
      CreationCounter created(tempDir_);
      Result limited;
      auto limit = limitTo(RLIMIT_AS, c.limit, RLIM_INFINITY);
      if (pipe) {
        // The input through a pipe: its size is not known in advance.
        limited = runPiped(c.args, *c.input, limit);
      } else {
        limited = run(c.args, *c.input, "", limit);
      }
      EXPECT_EQ(limited.status, 0) << "pipe " << pipe << ": " << limited.err;
      EXPECT_EQ(limited.signal, 0);
      EXPECT_TRUE(limited.out == free.out) << "pipe " << pipe;
      if (c.spills) {
        EXPECT_GT(created.count(), 0u) << "pipe " << pipe;
      }
      EXPECT_TRUE(tempDirEmpty());
    }
  }
}

// From below the least limit at which the program starts at all up to a
// few MiB: msort either sorts (spilling) or ends with status 7 and its
// message; never a signal, never a hang. Below the least limit the C
// library's start-up fails before msort runs (also for --version).
TEST_F(MsortSystemTest, TooLittleAddressSpaceEndsWithStatusSeven) {
  const std::string input = randomInput(3, Shape::kMixed, 30000);
  const std::string sorted = referenceSort(input, false);
  rlim_t firstStart = 0;
  rlim_t firstSort = 0;
  for (rlim_t kib = 512; kib <= 12 * 1024; kib += 128) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    auto limit = limitTo(RLIMIT_AS, kib * 1024, RLIM_INFINITY);
    Result version = run({"--version"}, "", "", limit);
    if (version.status != 0) {
      EXPECT_EQ(firstStart, 0u) << "started at " << firstStart << " KiB, not at " << kib;
      continue;
    }
    if (firstStart == 0) firstStart = kib;
    Result r = run({"-S", "1M"}, input, "", limit);
    EXPECT_EQ(r.signal, 0);
    if (r.status == 0) {
      if (firstSort == 0) firstSort = kib;
      EXPECT_TRUE(r.out == sorted);
    } else {
      EXPECT_EQ(firstSort, 0u) << "sorted at " << firstSort << " KiB, not at " << kib;
      EXPECT_EQ(r.status, 7);
      EXPECT_EQ(r.err.rfind("msort: Speicher reicht nicht aus", 0), 0u) << r.err;
    }
    EXPECT_TRUE(tempDirEmpty());
  }
  EXPECT_GT(firstStart, 0u);
  EXPECT_GT(firstSort, 0u);
  std::cout << "starts from " << firstStart << " KiB, sorts from " << firstSort << " KiB\n";
}

// --- Descriptors -----------------------------------------------------------

// A tiny budget makes hundreds of runs; with a few dozen descriptors (the
// soft limit raised where the hard one allows, or not) they are merged in
// several passes, also while the input is read, to the same output.
TEST_F(MsortSystemTest, FewDescriptorsMergeInSeveralPasses) {
  const std::string sorted = distinctLines(4, 6 << 20);
  const std::string counted = randomInput(5, Shape::kPrefixes, 300000);
  struct Case {
    rlim_t soft;
    rlim_t hard;
    const std::string* input;
    std::vector<std::string> args;
    bool pipe;
  };
  const std::vector<Case> cases = {
      {16, 16, &sorted, {"-S", "16K", "--parallel=1"}, false},
      {16, 16, &sorted, {"-S", "16K", "--parallel=8"}, true},
      {32, 32, &sorted, {"-rS", "20K", "--parallel=3"}, false},
      {16, 16, &counted, {"-S", "16K", "--parallel=4"}, true},
      {32, 32, &counted, {"-S", "16K", "-r"}, false},
      {16, 4096, &sorted, {"-S", "16K"}, false},
      {7, 7, &sorted, {"-S", "64K", "--parallel=2"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.soft) + "/" + std::to_string(c.hard) + " " +
                 testing::PrintToString(c.args) + (c.pipe ? " pipe" : " file"));
    const bool reverse = std::find_if(c.args.begin(), c.args.end(), [](const std::string& a) {
                           return a == "-r" || a == "-rS";
                         }) != c.args.end();
    CreationCounter created(tempDir_);
    auto limit = limitTo(RLIMIT_NOFILE, c.soft, c.hard);
    Result r;
    if (c.pipe) {
      r = runPiped(c.args, *c.input, limit);
    } else {
      r = run(c.args, *c.input, "", limit);
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == referenceSort(*c.input, reverse));
    EXPECT_GT(created.count(), 200u);
    EXPECT_TRUE(tempDirEmpty());
  }
}

// One descriptor left: one run can be held, a second needs a merge that
// has no descriptor for its output. Status 8, no temporary file.
TEST_F(MsortSystemTest, NoDescriptorForATemporaryFile) {
  const std::string input = distinctLines(6, 1 << 20);
  for (rlim_t fds : {3, 4}) {
    Result r = run({"-S", "16K"}, input, "", limitTo(RLIMIT_NOFILE, fds, fds));
    EXPECT_EQ(r.status, 8) << fds;
    EXPECT_NE(
        r.err.find("msort: keine temporaere Datei in " + tempDir_ + ": zu viele offene Dateien"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(tempDirEmpty());
  }
}

// --- EINTR -----------------------------------------------------------------

// The first and then every second call of each of msort's file system
// calls fails with EINTR (injected by strace, in every thread): msort repeats them (close it does
// not repeat, as on Linux the descriptor is gone), and the output is the
// same bytes, status 0.
TEST_F(MsortSystemTest, InterruptedSystemCallsAreRepeated) {
  const std::string strace = test::stracePath();
  if (strace.empty()) GTEST_SKIP() << "no strace that can trace here";
  const std::string calls =
      "read,write,pread64,openat,unlink,newfstatat,fstat,lseek,fallocate,close,getdents64";
  struct Case {
    std::vector<std::string> args;
    Shape shape;
    size_t lines;
    bool pipe;
  };
  const std::vector<Case> cases = {
      {{}, Shape::kAllBytes, 60000, false},  // in memory, output reserved
      {{"-S", "64K", "--parallel=3"}, Shape::kAllBytes, 60000, false},  // runs, merged
      {{"-S", "64K", "-r"}, Shape::kRuns, 200000, false},  // counted in a mapping, spilled
      {{"-S", "256K", "--parallel=2"}, Shape::kRepeats, 100000, true},  // counted, read
  };
  std::set<std::string> injected;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::string input = randomInput(7, c.shape, c.lines);
    writeFile(dir_ + "/in", input);
    // The trace goes to a file of its own; msort's standard error stays its.
    test::Launch l;
    l.program = strace;
    l.arguments = {"-f", "-qq", "-o", dir_ + "/trace"};
    l.arguments.insert(l.arguments.end(), {"-e", "trace=" + calls});
    l.arguments.insert(l.arguments.end(), {"-e", "inject=" + calls + ":error=EINTR:when=1+2"});
    l.arguments.insert(l.arguments.end(), {test::programPath("msort"), "-T", tempDir_});
    l.arguments.insert(l.arguments.end(), c.args.begin(), c.args.end());
    l.input = test::Stream::file(dir_ + "/in");
    l.inputPipe = c.pipe;
    l.output = test::Stream::file(dir_ + "/out");
    l.errors = test::Stream::file(dir_ + "/err");
    test::Running traced = test::start(l);
    if (c.pipe) {
      for (size_t at = 0; at < input.size(); at += 7000) {
        if (!traced.writeInput(std::string_view(input).substr(at, 7000))) break;
      }
      traced.closeInput();
    }
    test::RunResult r = traced.wait();
    const std::string trace = readFile(dir_ + "/trace");
    if (trace.empty() && r.exitStatus > 0) {
      GTEST_SKIP() << "strace cannot trace here: " << r.errors;
    }
    ASSERT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    EXPECT_TRUE(r.errors.empty()) << r.errors;
    const bool reverse = std::find(c.args.begin(), c.args.end(), "-r") != c.args.end();
    EXPECT_TRUE(r.console == referenceSort(input, reverse));
    EXPECT_TRUE(tempDirEmpty());
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("(INJECTED)") == std::string::npos) continue;
      size_t name = line.find_first_not_of("0123456789 ");
      injected.insert(line.substr(name, line.find('(', name) - name));
    }
  }
  // Each call that msort makes was interrupted in one of the runs.
  for (const char* call : {"read", "write", "pread64", "openat", "unlink", "newfstatat", "lseek",
                           "fallocate", "close"}) {
    EXPECT_TRUE(injected.count(call)) << call;
  }
}

}  // namespace
}  // namespace morvix::msort::e2e
