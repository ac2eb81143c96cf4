// System calls interrupted by a signal (EINTR), made so by strace's fault
// injection in the real programs: every other call of one kind fails with
// EINTR, for each kind that morvix or morvix-shell makes in turn. Each call
// must be made again, so the run is the same as one without: never a report.
// And one I/O error injected into the listing, which must fail it. Skips
// itself where strace is missing or ptrace is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "reliability.h"

namespace morvix::reliability {
namespace {

using ::testing::HasSubstr;

// Whether the ELF file at `path` has no program interpreter: a static
// program, whose every system call is its own.
bool isStaticProgram(const std::string& path) {
  std::string elf = readFile(path);
  auto number = [&](std::size_t at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes && at + i < elf.size(); ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(elf[at + i])) << (8 * i);
    }
    return value;
  };
  // clang-format off
  if (elf.size() < 64 || elf.compare(0, 4, "\x7f" "ELF") != 0) return false;
  // clang-format on
  std::uint64_t table = number(32, 8), entrySize = number(54, 2), entries = number(56, 2);
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (number(table + i * entrySize, 4) == 3) return false;  // PT_INTERP
  }
  return true;
}

class InterruptedCallsTest : public RunDirTest {
 protected:
  void SetUp() override {
    if (stracePath().empty()) GTEST_SKIP() << "needs strace and ptrace";
    // In a dynamic program the loader's own calls would be hit before main.
    if (!isStaticProgram(programPath("morvix")) || !isStaticProgram(programPath("morvix-shell"))) {
      GTEST_SKIP() << "needs the statically linked programs of the release build";
    }
  }
  // A launch of `command` under strace, every other call of `call` failing
  // with EINTR (none without a call); strace's report goes to dir_/trace.
  Launch underStrace(const std::string& command, const std::string& call) const {
    std::string prefix;
    if (!call.empty()) {
      prefix = stracePath() + " -o '" + (dir_ / "trace").string() + "' -e trace=" + call +
               " -e inject=" + call + ":error=EINTR:when=1+2 ";
    }
    fs::path wrapper = dir_ / "with-strace";
    writeScript(wrapper, "exec " + prefix + command + "\n");
    Launch l = launch();
    l.program = wrapper.string();
    return l;
  }
  int injections() const {
    std::string trace = readFile(dir_ / "trace");
    int n = 0;
    for (std::size_t at = trace.find("(INJECTED)"); at != std::string::npos;
         at = trace.find("(INJECTED)", at + 1)) {
      ++n;
    }
    return n;
  }
};

// morvix alone is traced (its commands are not), for every kind of call it
// makes on its own behalf.
TEST_F(InterruptedCallsTest, MorvixRepeatsEveryInterruptedCall) {
  threeValueLogs();
  const std::string morvix = "'" + programPath("morvix") + "'";
  RunResult clean = runToEnd(underStrace(morvix, ""));
  ASSERT_EQ(countReports(clean.console), 0u) << clean.console;
  std::map<std::string, std::string> results;
  for (int k = 1; k <= 10; ++k) {
    std::string name = "morvix." + std::to_string(k) + "s";
    results[name] = file(name);
  }
  for (const char* call : {"openat", "read", "write", "pread64", "lseek", "newfstatat", "fcntl",
                           "ftruncate", "fallocate", "unlink", "access", "readlink", "getdents64",
                           "getcwd", "flock", "clone3", "wait4", "rt_sigaction", "ioctl"}) {
    SCOPED_TRACE(call);
    fs::remove_all(logs());
    fs::create_directory(logs());
    threeValueLogs();
    RunResult r = runToEnd(underStrace(morvix, call));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_GT(injections(), 0) << "no call of that kind was made";
    EXPECT_EQ(r.console, clean.console);
    for (const auto& [name, bytes] : results) EXPECT_EQ(file(name), bytes) << name;
    EXPECT_EQ(splitCrLf(file("morvix.log")).size(), 3u);
  }
}

struct ShellLine {
  std::string line;
  int status;
  const char* output;  // the file it writes, empty: none
};

// morvix-shell alone, on lines that start no program: the listing, a
// listing that finds nothing, a redirection alone, a program not found.
TEST_F(InterruptedCallsTest, ShellRepeatsEveryInterruptedCall) {
  log("B.QBL", "");
  log("a.qbl", "");
  // A file that is not executable, named by its absolute name.
  const std::string notAProgram = (logs() / "a.qbl").string() + " >morvix.2s";
  const ShellLine lines[] = {
      {"dir *.qbl /b >morvix.tmp", 0, "morvix.tmp"},
      {"dir *.none /b >morvix.tmp", 1, "morvix.tmp"},
      {"<a.qbl >morvix.msr", 0, "morvix.msr"},
      {"no-such-program <a.qbl >morvix.1s", 127, "morvix.1s"},
      {notAProgram.c_str(), 127, "morvix.2s"},
  };
  auto runLine = [&](const std::string& line, const std::string& call) {
    return runToEnd(underStrace("'" + programPath("morvix-shell") + "' /C '" + line + "'", call));
  };
  std::map<std::string, int> injected;
  for (const ShellLine& c : lines) {
    RunResult clean = runLine(c.line, "");
    ASSERT_EQ(clean.exitStatus, c.status) << c.line << clean.errors;
    std::string expected = file(c.output);
    for (const char* call : {"openat", "write", "newfstatat", "fcntl", "dup2", "access", "readlink",
                             "getdents64", "getcwd"}) {
      SCOPED_TRACE(c.line + " with " + call);
      fs::remove(logs() / c.output);
      RunResult r = runLine(c.line, call);
      EXPECT_EQ(r.exitStatus, c.status) << r.errors;
      EXPECT_EQ(r.errors, clean.errors);
      EXPECT_EQ(file(c.output), expected);
      injected[call] += injections();
    }
  }
  for (const auto& [call, n] : injected) EXPECT_GT(n, 0) << call << " was never made";
}

// An I/O error while the listing learns the type of one of four logs: the
// listing fails (status 9) instead of leaving the log out, and the run ends
// right after the banner with report 57, before the Start record.
TEST_F(InterruptedCallsTest, ListingThatCannotLearnAnEntryFailsTheRun) {
  for (const char* name : {"A.QBL", "B.QBL", "C.QBL", "D.QBL"}) {
    log(name, recordLine(std::string(name) + "|-|-|z|GET /a HTTP/1.0|200|1|-|ua|") + "\r\n");
  }
  // Calls 1 to 3 resolve and open morvix.tmp and open the directory; 5 is
  // the second entry.
  Launch l = withWrappedShell("");
  writeScript(dir_ / "shellbin" / "wrapped-shell",
              "case \"$2\" in \"dir \"*) exec " + stracePath() +
                  " -o /dev/null -e trace=newfstatat -e inject=newfstatat:error=EIO:when=5"
                  " \"$REAL_SHELL\" \"$@\";; esac\nexec \"$REAL_SHELL\" \"$@\"\n");
  l.errorsToConsole = true;
  RunResult r = runToEnd(l);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.console.find(kBanner + "Dateifehler - *.qbl\r\n\r\n" + report::kDeviceIo), 0u)
      << r.console;
  EXPECT_TRUE(endsWithReport(r.console, report::kDeviceIo));
  EXPECT_EQ(file("morvix.tmp"), "");
  EXPECT_FALSE(fileExists(logs() / "morvix.log"));
}

}  // namespace
}  // namespace morvix::reliability
