// What a command inherits, and what a log directory can plant: no channel
// file nor the directory lock reaches a command, a link planted under the
// name of a work file does not make a run write or read through it, a FIFO
// planted so hangs nothing, and closed standard streams stay out of the
// files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "reliability.h"

namespace morvix::reliability {
namespace {

using ::testing::HasSubstr;

class SecurityTest : public RunDirTest {};

// Every sort sees standard input, output and error and nothing else, while
// nine channel value files, the sorted values and the lock are open.
TEST_F(SecurityTest, CommandsInheritOnlyTheirStandardStreams) {
  threeValueLogs();
  Launch l = withProgramAsMsort(programPath("morvix_fd_probe"));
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

// A link planted as a work file that the run writes: the interpreter refuses
// a `>` onto a link, and the platform opens output and append files without
// following one (O_NOFOLLOW), so the file it points to stays as it was.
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

// A link planted as a work file that the run reads, pointing at a file of
// another user that the user running Morvix (root here) may read: the run
// refuses it (report 75) and its lines appear in no result.
TEST_F(SecurityTest, LinksPlantedAsWorkFilesAreNotReadThrough) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (!haveUser("nobody", &uid, &gid)) GTEST_SKIP() << "needs the user nobody";
  writeFile(dir_ / "secret", "the secret line\r\n");
  ASSERT_EQ(::chown((dir_ / "secret").c_str(), uid, gid), 0);
  fs::permissions(dir_ / "secret", fs::perms::owner_read | fs::perms::owner_write);
  for (const char* name : {"morvix.msr", "MORVIX.TMP", "morvix.1"}) {
    SCOPED_TRACE(name);
    threeValueLogs();
    fs::create_symlink(dir_ / "secret", logs() / name);
    RunResult r = runToEnd(launch());
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(endsWithReport(r.console, report::kAccessError)) << r.console;
    EXPECT_THAT(r.console, ::testing::Not(HasSubstr("secret")));
    for (const auto& entry : fs::directory_iterator(logs())) {
      if (entry.is_symlink()) continue;
      EXPECT_THAT(readFile(entry.path()), ::testing::Not(HasSubstr("secret"))) << entry.path();
    }
    EXPECT_EQ(readFile(dir_ / "secret"), "the secret line\r\n");
    fs::remove_all(logs());
    fs::create_directory(logs());
  }
}

// A FIFO planted under the name of each work file: the run ends with report
// 75 where it meets it, and nothing waits at the FIFO.
TEST_F(SecurityTest, FifosPlantedAsWorkFilesEndTheRunWithoutHanging) {
  struct Case {
    const char* name;
    const char* consoleBefore;
  };
  const Case cases[] = {
      {"morvix.tmp", "Siehe auch https://morvix.example.org/doku/\r\n"},
      {"morvix.log", "Siehe auch https://morvix.example.org/doku/\r\n"},
      {"morvix.1", "Dateien: 2 \r\n"},
      {"morvix.10", "Dateien: 2 \r\n"},
      {"morvix.msr", "Kanal 1 \r\n"},
      {"morvix.1s", "Kanal 1 \r\nmit 3  verschiedenen Eintraegen.\r\n"},
      {"morvix.10s", "Kanal 10 \r\nmit 3  verschiedenen Eintraegen.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    threeValueLogs();
    ASSERT_EQ(::mkfifo((logs() / c.name).c_str(), 0666), 0);
    RunResult r = start(launch()).wait(60);
    ASSERT_FALSE(r.timedOut) << "hangs at the FIFO";
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_THAT(r.console, HasSubstr(std::string(c.consoleBefore) + "\r\n" + report::kAccessError));
    EXPECT_TRUE(endsWithReport(r.console, report::kAccessError)) << r.console;
    EXPECT_EQ(fs::status(logs() / c.name).type(), fs::file_type::fifo);
    fs::remove_all(logs());
    fs::create_directory(logs());
  }
}

// Closed standard input and output (`morvix <&- >&-`): /dev/null takes their
// places, so neither the directory lock nor a channel file becomes the
// console; the results are right and the run is complete.
TEST_F(SecurityTest, ClosedStandardStreamsGetTheNullDevice) {
  threeValueLogs();
  Launch l = launch();
  l.inChild = [] { return ::close(0) == 0 && ::close(1) == 0; };
  RunResult r = runToEnd(l);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.console, "");
  ASSERT_TRUE(oracle(logs(), dir_ / "expected"));
  EXPECT_THAT(differingFrequencyFiles(logs(), dir_ / "expected"), ::testing::IsEmpty());
  EXPECT_EQ(splitCrLf(file("morvix.log")).size(), 3u);
}

}  // namespace
}  // namespace morvix::reliability
