// What a command inherits, and what a log directory can plant: no channel
// file nor the directory lock reaches a command, and a link planted under the
// name of a work file does not make a run write through it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "fixture.h"

namespace morvix::reliability {
namespace {

using ::testing::HasSubstr;

class SecurityTest : public RunDirTest {};

// Every sort sees standard input, output and error and nothing else, while
// nine channel value files, the sorted values and the lock are open.
TEST_F(SecurityTest, CommandsInheritOnlyTheirStandardStreams) {
  threeValueLogs();
  Launch l = withProgramAsMsort(probePath());
  l.environment["FD_REPORT"] = (dir_ / "fds").string();
  RunResult r = runToEnd(l);
  EXPECT_EQ(countReports(r.console), 0u) << r.console;
  EXPECT_EQ(file("morvix.1s"), "1 h3\r\n1 h2\r\n1 h1\r\n");
  std::istringstream report(readFile(dir_ / "fds"));
  std::string line;
  int sorts = 0;
  std::vector<std::string> descriptors;
  while (std::getline(report, line)) {
    if (line == "--") {
      ++sorts;
      EXPECT_EQ(descriptors.size(), 3u) << ::testing::PrintToString(descriptors);
      descriptors.clear();
    } else {
      descriptors.push_back(line);
    }
  }
  EXPECT_EQ(sorts, 20);
}

// The interpreter refuses a `>` onto a link; the program's own opens for
// writing follow one today, so a link planted as morvix.log or morvix.5
// makes a run append to or overwrite the file it points to. Enable when the
// platform opens its output and append files with O_NOFOLLOW.
TEST_F(SecurityTest, LinksPlantedAsWorkFilesAreNotWrittenThrough) {
  threeValueLogs();
  writeFile(dir_ / "victim", "precious\n");
  writeFile(dir_ / "victim5", "precious\n");
  writeFile(dir_ / "victim1s", "precious\n");
  fs::create_symlink(dir_ / "victim", logs() / "morvix.log");
  fs::create_symlink(dir_ / "victim5", logs() / "morvix.5");
  fs::create_symlink(dir_ / "victim1s", logs() / "morvix.1s");
  RunResult r = runToEnd(launch());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(readFile(dir_ / "victim"), "precious\n");
  EXPECT_EQ(readFile(dir_ / "victim5"), "precious\n");
  EXPECT_EQ(readFile(dir_ / "victim1s"), "precious\n");
}

}  // namespace
}  // namespace morvix::reliability
