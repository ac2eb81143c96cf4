// Whole runs in this process with one file call failing, for every N until
// the run completes: each must end with the failure report the fault means,
// exit status 0, and complete results where it got that far.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "basis/failure.h"
#include "fault_files.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/system_calls.h"
#include "run/run_main.h"
#include "test_support.h"

namespace morvix::testing {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

struct Outcome {
  int status = -1;
  std::string console;
  bool struck = false;
};

class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvix-faults-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = fs::current_path();
    // The built morvix-shell as the interpreter (this test program is not
    // built beside it).
    if (const char* old = ::getenv("COMSPEC")) savedComspec_ = old;
    ::setenv("COMSPEC", MORVIX_BIN_DIR "/morvix-shell", 1);
  }
  void TearDown() override {
    fs::current_path(home_);
    platform::setFiles(nullptr);
    platform::setConsole(nullptr);
    fs::remove_all(root_);
    if (savedComspec_) {
      ::setenv("COMSPEC", savedComspec_->c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
  }

  // Two logs of a few kilobytes, so every channel file takes several buffers.
  void makeLogs(const fs::path& dir) {
    fs::create_directories(dir);
    std::string a, b;
    for (int i = 0; i < 60; ++i) {
      std::string n = std::to_string(i % 7);
      a += "2007-07-09 10:00:00 host" + n + "|" + (i % 5 ? "-" : "id" + n) +
           "|-|+0200|GET /page/" + std::to_string(i % 13) + ".html HTTP/1.1|200|" +
           std::to_string(100 * (i % 3)) + "|http://example.org/ref" + n +
           "|Mozilla/5.0 (compatible; agent " + n + ")|\r\n";
      b += "2007-07-09 11:00:00 other" + n + "|-|user" + n + "|x|POST /form HTTP/1.0|404|0|-|curl|\r\n";
    }
    writeAll(dir / "A.QBL", a);
    // The run log of an earlier run, so that every open meets an existing file.
    writeAll(dir / "morvix.log", "===\r\nStart 01-01-2007 00:00:00\r\n");
    writeAll(dir / "b.qbl", b + "short\r\n");
  }

  Outcome runIn(const fs::path& dir, platform::FileService* files) {
    unit::CapturedConsole console;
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
    fs::path clean = root_ / "clean";
    makeLogs(clean);
    Outcome good = runIn(clean, nullptr);
    ASSERT_NE(readAll(clean / "morvix.log").find("End "), std::string::npos) << good.console;

    int struck = 0;
    for (int n = 1; n < 5000; ++n) {
      fault.nth = n;
      FaultFiles files(fault);
      fs::path dir = root_ / ("n" + std::to_string(n));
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
      std::string report = "\r\n" + expectedText + " in Zeile Keine Zeilennummer in Modul MORVIX   an Adresse ";
      std::size_t at = out.console.find(report);
      ASSERT_NE(at, std::string::npos) << out.console;
      std::size_t next = at;
      int reports = 0;
      while (next < out.console.size()) {
        ASSERT_EQ(out.console.compare(next, report.size(), report), 0) << out.console.substr(next);
        next += report.size() + 9 + 2;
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
      bool complete = readAll(dir / "morvix.log").find("End ") != std::string::npos;
      if (complete) {
        EXPECT_EQ(at, good.console.size());
      }
      for (int k = 1; k <= 10; ++k) {
        fs::path f = dir / ("morvix." + std::to_string(k) + "s");
        if (fs::exists(f)) {
          EXPECT_EQ(readAll(f), readAll(clean / f.filename())) << f;
        }
      }
      fs::remove_all(dir);
    }
    EXPECT_GT(struck, 3) << "the fault never struck: the loop tests nothing";
  }

  fs::path root_;
  fs::path home_;
  std::optional<std::string> savedComspec_;
};

// Each kind of system call of the platform layer interrupted by a signal
// (EINTR) at one of its calls in a whole run: the run is the same as one
// without, console and results, End record included. The first calls of a
// kind and calls spread over the whole run are chosen in turn.
TEST_F(FaultInjectionTest, InterruptedSystemCallsAreRepeated) {
  using platform::sys::Call;
  fs::path clean = root_ / "clean";
  makeLogs(clean);
  Outcome good = runIn(clean, nullptr);
  ASSERT_NE(readAll(clean / "morvix.log").find("End "), std::string::npos) << good.console;
  int kindsMade = 0;
  for (int kind = 0; kind < platform::sys::kCallKinds; ++kind) {
    fs::path counted = root_ / ("count" + std::to_string(kind));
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
      fs::path dir = root_ / ("k" + std::to_string(kind) + "n" + std::to_string(n));
      makeLogs(dir);
      platform::sys::failCall(static_cast<Call>(kind), n);
      Outcome out = runIn(dir, nullptr);
      const bool hit = platform::sys::failureStruck();
      platform::sys::failCall(Call::kOpen, 0);
      EXPECT_TRUE(hit);
      ASSERT_EQ(out.console, good.console);
      for (int k = 1; k <= 10; ++k) {
        std::string name = "morvix." + std::to_string(k) + "s";
        ASSERT_EQ(readAll(dir / name), readAll(clean / name)) << name;
      }
      const std::string runLog = readAll(dir / "morvix.log");
      ASSERT_EQ(std::count(runLog.begin(), runLog.end(), '\n'), 5) << runLog;
      fs::remove_all(dir);
    }
  }
  EXPECT_GT(kindsMade, 15) << "most kinds of call never came: the loop tests little";
}

TEST_F(FaultInjectionTest, DiskFullOnEveryWrite) {
  loopOverN({.kind = CallKind::kWrite, .error = ENOSPC}, "Diskette/Festplatte voll");
}

TEST_F(FaultInjectionTest, DiskFillingInTheMiddleOfAWrite) {
  loopOverN({.kind = CallKind::kWrite, .error = ENOSPC, .shortBy = 100},
            "Diskette/Festplatte voll", /*lasting=*/true);
}

TEST_F(FaultInjectionTest, WriteFaultOnEveryWrite) {
  loopOverN({.kind = CallKind::kWrite, .error = EIO}, "Ger\x84tefehler");
}

TEST_F(FaultInjectionTest, DeviceErrorOnEveryRead) {
  loopOverN({.kind = CallKind::kRead, .error = EIO}, "Ger\x84te-E/A-Fehler");
}

TEST_F(FaultInjectionTest, CloseFailingOnEveryClose) {
  loopOverN({.kind = CallKind::kClose, .error = EIO}, "Ger\x84tefehler");
}

TEST_F(FaultInjectionTest, AccessRefusedOnEveryOpen) {
  loopOverN({.kind = CallKind::kOpen, .error = EACCES}, "Pfad-/Datei-Zugriffsfehler");
}

}  // namespace
}  // namespace morvix::testing
