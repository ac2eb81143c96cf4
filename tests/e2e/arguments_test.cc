// morvix with arguments: --help and --version answer on standard output,
// anything else is refused with status 2; neither touches a file of the
// directory nor takes its lock.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/run_dir.h"
#include "support/temp_dir.h"

namespace morvix::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One log directory, one lock and one snapshot serve the whole table. Each case starts the program
// in that directory, and the comparisons after the loop cover the cases together, so a single call
// that leaves a trace fails the test.
TEST(Arguments, AnswerOrRefuseWithoutTouchingTheDirectory) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string console;  // the start of standard output
    std::string errors;   // a part of standard error
  };
  // The empty string counts as an argument of its own and is refused, and `--help` is answered
  // only when it stands alone.
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Aufruf: morvix\n", ""},
      {{"--version"}, 0, "morvix (Morvix) 1.02\n", ""},
      {{"foo"}, 2, "", "morvix: unerwartetes Argument 'foo'"},
      {{"-h"}, 2, "", "morvix: unbekannte Option '-h'"},
      {{"--frob"}, 2, "", "morvix: unbekannte Option '--frob'"},
      {{""}, 2, "", "morvix: unerwartetes Argument ''"},
      {{"--help", "x"}, 2, "", "'x'"},
      {{"--help", "--version"}, 2, "", "zu viele Argumente"},
  };
  test::TempDir dir;
  fs::path logs = dir / "logs";
  fs::create_directory(logs);
  test::writeFile(logs / "A.QBL",
                  test::recordLine("h|-|-|z|GET /a HTTP/1.0|200|5|-|agent|") + "\r\n");
  auto before = test::snapshot(logs);
  // Taken after A.QBL is written, because making that file changes the directory's modification
  // time too.
  struct stat directoryBefore;
  ASSERT_EQ(::stat(logs.c_str(), &directoryBefore), 0);

  // A run would stop at this lock with a failure report; the answers never reach it.
  int lock = ::open(logs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  // LOCK_NB turns a lock held elsewhere into a failed assertion instead of a hang.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  for (const Case& c : cases) {
    test::Launch l;
    l.directory = logs;
    l.arguments = c.arguments;
    test::RunResult result = test::runToEnd(l);
    // Only the first argument labels a failure, so the three cases beginning with `--help` share
    // one label.
    std::string name = c.arguments.empty() ? "" : c.arguments.front();
    EXPECT_EQ(result.exitStatus, c.status) << name;
    if (c.status == 0) {
      EXPECT_THAT(result.console, StartsWith(c.console)) << name;
      EXPECT_EQ(result.errors, "") << name;
    } else {
      EXPECT_EQ(result.console, "") << name;
      EXPECT_THAT(result.errors, HasSubstr(c.errors)) << name;
      EXPECT_THAT(result.errors, HasSubstr("'morvix --help'")) << name;
    }
  }
  ::close(lock);
  EXPECT_EQ(test::snapshot(logs), before);
  struct stat directoryAfter;
  ASSERT_EQ(::stat(logs.c_str(), &directoryAfter), 0);
  // A file made and removed again would leave the snapshot equal, but each of the two steps moves
  // the directory's modification time.
  EXPECT_EQ(directoryAfter.st_mtim.tv_sec, directoryBefore.st_mtim.tv_sec);
  EXPECT_EQ(directoryAfter.st_mtim.tv_nsec, directoryBefore.st_mtim.tv_nsec);
}

TEST(Arguments, HelpNamesTheProgramsOptions) {
  test::TempDir dir;
  fs::create_directory(dir / "empty");
  test::Launch l;
  l.directory = dir / "empty";
  l.arguments = {"--help"};
  test::RunResult result = test::runToEnd(l);
  EXPECT_THAT(result.console, HasSubstr("--help"));
  EXPECT_THAT(result.console, HasSubstr("--version"));
  EXPECT_THAT(result.console, HasSubstr("morvix-report"));
  // The help text ends its lines with LF alone, while the console of a run uses CR LF.
  EXPECT_EQ(result.console.find('\r'), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir / "empty"));
}

}  // namespace
}  // namespace morvix::e2e
