// Whole runs in this process with one file call failing, for every N until
// the run completes: each must end with the failure report the fault means,
// exit status 0, and complete results where it got that far.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/system_calls.h"
#include "run/run_main.h"
#include "support/failure_report.h"
#include "support/fault_files.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/run_dir.h"
#include "support/unit.h"

namespace morvix {
namespace {

namespace fs = std::filesystem;
using test::CallKind;
using test::Fault;
using test::FaultFiles;
using test::frequencyFileName;
using test::readFile;
using test::writeFile;
namespace report = test::report;

struct Outcome {
  int status = -1;
  std::string console;
  bool struck = false;
};

class FaultInjectionTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    // The built morvix-shell as the interpreter (this test program is not
    // built beside it).
    interpreter_.useBuiltShell();
  }
  void TearDown() override {
    fs::current_path(home_);
    platform::setFiles(nullptr);
    platform::setConsole(nullptr);
  }

  // Two logs of a few kilobytes, so every channel file takes several buffers.
  void makeLogs(const fs::path& dir) {
    fs::create_directories(dir);
    std::string a, b;
    for (int i = 0; i < 60; ++i) {
      std::string n = std::to_string(i % 7);
      a += "2007-07-09 10:00:00 host" + n + "|" + (i % 5 ? "-" : "id" + n) + "|-|+0200|GET /page/" +
           std::to_string(i % 13) + ".html HTTP/1.1|200|" + std::to_string(100 * (i % 3)) +
           "|http://example.org/ref" + n + "|Mozilla/5.0 (compatible; agent " + n + ")|\r\n";
      b += "2007-07-09 11:00:00 other" + n + "|-|user" + n +
           "|x|POST /form HTTP/1.0|404|0|-|curl|\r\n";
    }
    writeFile(dir / "A.QBL", a);
    // The run log of an earlier run, so that every open meets an existing file.
    writeFile(dir / "morvix.log", "===\r\nStart 01-01-2007 00:00:00\r\n");
    writeFile(dir / "b.qbl", b + "short\r\n");
  }

  Outcome runIn(const fs::path& dir, platform::FileService* files) {
    test::CapturedConsole console;
    platform::setConsole(&console);
    platform::setFiles(files);
    platform::clearInterruptRequest();
    fs::current_path(dir);
    Outcome outcome;
    outcome.status = runMain();
    fs::current_path(home_);
    platform::setFiles(nullptr);
    platform::setConsole(nullptr);
    outcome.console = console.bytes();
    return outcome;
  }

  // Runs with the fault for N = 1, 2, ... until a run completes untouched.
  // With `lasting`, the fault stays (a disk that filled): closing the other
  // channels at the end then adds one report each, all of the same kind.
  void loopOverN(Fault fault, const std::string& expectedText, bool lasting = false) {
    fs::path clean = dir_ / "clean";
    makeLogs(clean);
    Outcome good = runIn(clean, nullptr);
    ASSERT_NE(readFile(clean / "morvix.log").find("End "), std::string::npos) << good.console;

    int struck = 0;
    for (int n = 1; n < 5000; ++n) {
      fault.nth = n;
      FaultFiles files(fault);
      fs::path dir = dir_ / ("n" + std::to_string(n));
      makeLogs(dir);
      Outcome out = runIn(dir, &files);
      ASSERT_EQ(out.status, 0);
      if (!files.struck()) {
        EXPECT_EQ(out.console, good.console) << "a fault that never struck changed the run";
        break;
      }
      ++struck;
      SCOPED_TRACE("fault at call " + std::to_string(n));
      // The report with the text the fault means ends the console; a lasting
      // fault may add more of the same kind, and nothing else.
      std::string expected = test::reportStart(expectedText);
      std::size_t at = out.console.find(expected);
      ASSERT_NE(at, std::string::npos) << out.console;
      std::size_t next = at;
      int reports = 0;
      while (next < out.console.size()) {
        ASSERT_EQ(out.console.compare(next, expected.size(), expected), 0)
            << out.console.substr(next);
        next += expected.size() + 9 + 2;
        ++reports;
      }
      EXPECT_EQ(next, out.console.size());
      if (!lasting) {
        EXPECT_EQ(reports, 1);
      }
      // The console up to the report is the good run's beginning.
      EXPECT_EQ(good.console.compare(0, at, out.console, 0, at), 0);
      // No End record, unless the fault struck the closing of the run log
      // after the End record, the very last step; frequency files that exist
      // are complete.
      bool complete = readFile(dir / "morvix.log").find("End ") != std::string::npos;
      if (complete) {
        EXPECT_EQ(at, good.console.size());
      }
      for (int k = 1; k <= 10; ++k) {
        fs::path f = dir / frequencyFileName(k);
        if (fs::exists(f)) {
          EXPECT_EQ(readFile(f), readFile(clean / f.filename())) << f;
        }
      }
      fs::remove_all(dir);
    }
    EXPECT_GT(struck, 3) << "the fault never struck: the loop tests nothing";
  }

  const fs::path home_ = fs::current_path();
  test::SavedInterpreter interpreter_;
};

// Each kind of system call of the platform layer interrupted by a signal
// (EINTR) at one of its calls in a whole run: the run is the same as one
// without, console and results, End record included. The first calls of a
// kind and calls spread over the whole run are chosen in turn.
TEST_F(FaultInjectionTest, InterruptedSystemCallsAreRepeated) {
  using platform::sys::Call;
  fs::path clean = dir_ / "clean";
  makeLogs(clean);
  Outcome good = runIn(clean, nullptr);
  ASSERT_NE(readFile(clean / "morvix.log").find("End "), std::string::npos) << good.console;
  int kindsMade = 0;
  for (int kind = 0; kind < platform::sys::kCallKinds; ++kind) {
    fs::path counted = dir_ / ("count" + std::to_string(kind));
    makeLogs(counted);
    platform::sys::failCall(static_cast<Call>(kind), std::numeric_limits<int>::max());
    runIn(counted, nullptr);
    const int calls = platform::sys::callsSeen();
    platform::sys::failCall(Call::kOpen, 0);
    fs::remove_all(counted);
    if (calls > 0) ++kindsMade;
    std::set<int> chosen;
    for (int n = 1; n <= std::min(calls, 4); ++n) chosen.insert(n);
    for (int i = 1; i <= 8; ++i) chosen.insert(std::max(1, calls * i / 8));
    for (int n : chosen) {
      if (n > calls) continue;
      SCOPED_TRACE("call kind " + std::to_string(kind) + ", call " + std::to_string(n) + " of " +
                   std::to_string(calls));
      fs::path dir = dir_ / ("k" + std::to_string(kind) + "n" + std::to_string(n));
      makeLogs(dir);
      platform::sys::failCall(static_cast<Call>(kind), n);
      Outcome out = runIn(dir, nullptr);
      const bool hit = platform::sys::failureStruck();
      platform::sys::failCall(Call::kOpen, 0);
      EXPECT_TRUE(hit);
      ASSERT_EQ(out.console, good.console);
      for (int k = 1; k <= 10; ++k) {
        std::string name = frequencyFileName(k);
        ASSERT_EQ(readFile(dir / name), readFile(clean / name)) << name;
      }
      const std::string runLog = readFile(dir / "morvix.log");
      ASSERT_EQ(std::count(runLog.begin(), runLog.end(), '\n'), 5) << runLog;
      fs::remove_all(dir);
    }
  }
  EXPECT_GT(kindsMade, 15) << "most kinds of call never came: the loop tests little";
}

TEST_F(FaultInjectionTest, DiskFullOnEveryWrite) {
  loopOverN({.kind = CallKind::kWrite, .error = ENOSPC}, report::kDiskFull);
}

TEST_F(FaultInjectionTest, DiskFillingInTheMiddleOfAWrite) {
  loopOverN({.kind = CallKind::kWrite, .error = ENOSPC, .shortBy = 100}, report::kDiskFull,
            /*lasting=*/true);
}

TEST_F(FaultInjectionTest, WriteFaultOnEveryWrite) {
  loopOverN({.kind = CallKind::kWrite, .error = EIO}, report::kDeviceFault);
}

TEST_F(FaultInjectionTest, DeviceErrorOnEveryRead) {
  loopOverN({.kind = CallKind::kRead, .error = EIO}, report::kDeviceIo);
}

TEST_F(FaultInjectionTest, CloseFailingOnEveryClose) {
  loopOverN({.kind = CallKind::kClose, .error = EIO}, report::kDeviceFault);
}

TEST_F(FaultInjectionTest, AccessRefusedOnEveryOpen) {
  loopOverN({.kind = CallKind::kOpen, .error = EACCES}, report::kAccessError);
}

}  // namespace
}  // namespace morvix
