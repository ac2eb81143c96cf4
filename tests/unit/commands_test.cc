// Commands through the interpreter, and file removal by name.
#include "basis/commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "basis/channels.h"
#include "basis/print.h"
#include "platform/process.h"
#include "test_support.h"

namespace morvix {
namespace {

namespace fs = std::filesystem;
using unit::fileExists;
using unit::readFile;
using unit::writeFile;

// Records the start it is asked for, and fails it with a chosen errno.
class FakeProcesses final : public platform::ProcessService {
 public:
  explicit FakeProcesses(int failure = 0) : failure_(failure) {}
  int runAndWait(const std::string& path, const std::vector<std::string>& arguments) override {
    path_ = path;
    arguments_ = arguments;
    ++starts_;
    if (onStart_) onStart_();
    return failure_;
  }
  std::function<void()> onStart_;
  std::string path_;
  std::vector<std::string> arguments_;
  int starts_ = 0;

 private:
  int failure_;
};

class CommandsTest : public unit::TempDirTest {
 protected:
  void SetUp() override {
    unit::TempDirTest::SetUp();
    if (const char* old = ::getenv("COMSPEC")) savedComspec_ = old;
  }
  void TearDown() override {
    if (savedComspec_) {
      ::setenv("COMSPEC", savedComspec_->c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
    unit::TempDirTest::TearDown();
  }

  // An interpreter that writes its arguments, one per line, and the value
  // of MORVIX_PROBE into files of the working directory.
  std::string writeFakeInterpreter() {
    std::string path = (dir_ / "fake-shell").string();
    writeFile(path,
              "#!/bin/bash\n"
              "printf '%s\\n' \"$#\" \"$@\" > args.txt\n"
              "printf '%s' \"$MORVIX_PROBE\" > env.txt\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

 private:
  std::optional<std::string> savedComspec_;
};

TEST_F(CommandsTest, InterpreterGetsSlashCAndTheLineAsTwoArguments) {
  ::setenv("COMSPEC", writeFakeInterpreter().c_str(), 1);
  ::setenv("MORVIX_PROBE", "seen by the command", 1);
  std::string line = "dir *.qbl /b >morvix.tmp <x \"quoted\" $HOME `id`";
  line.append(124 - line.size(), 'z');
  ASSERT_EQ(line.size(), 124u);
  runCommand(line);
  ::unsetenv("MORVIX_PROBE");
  EXPECT_EQ(readFile("args.txt"), "2\n/C\n" + line + "\n");
  EXPECT_EQ(readFile("env.txt"), "seen by the command");
}

TEST_F(CommandsTest, LineBeyond124BytesStartsNothing) {
  ::setenv("COMSPEC", writeFakeInterpreter().c_str(), 1);
  EXPECT_RUN_ERROR(5, [] { runCommand(std::string(125, 'a')); });
  EXPECT_FALSE(fileExists("args.txt"));
  FakeProcesses fake;
  platform::setProcesses(&fake);
  EXPECT_RUN_ERROR(5, [] { runCommand(std::string(300, 'a')); });
  EXPECT_EQ(fake.starts_, 0);
}

TEST_F(CommandsTest, InterpreterThatCannotStartIsErrorFive) {
  writeFile("plain.txt", "not a program\n");
  ::chmod("plain.txt", 0644);
  writeFile("noexec.sh", "echo hi\n");
  ::chmod("noexec.sh", 0755);
  // Missing, not executable, a script without "#!", a directory.
  const std::string cases[] = {(dir_ / "missing-shell").string(), (dir_ / "plain.txt").string(),
                               (dir_ / "noexec.sh").string(), dir_.string()};
  for (const std::string& comspec : cases) {
    ::setenv("COMSPEC", comspec.c_str(), 1);
    EXPECT_RUN_ERROR(5, [] { runCommand("dir"); }) << comspec;
  }
}

TEST_F(CommandsTest, StartFailuresByErrno) {
  struct Case {
    int error;
    int number;
  };
  const Case cases[] = {{ENOMEM, 7}, {ENOENT, 5}, {EACCES, 5}, {ENOEXEC, 5}};
  for (const Case& c : cases) {
    FakeProcesses fake(c.error);
    platform::setProcesses(&fake);
    EXPECT_RUN_ERROR(c.number, [] { runCommand("msort <morvix.1 >morvix.msr"); }) << c.error;
  }
}

TEST_F(CommandsTest, ArgumentsAndWhatTheCommandSees) {
  ::setenv("COMSPEC", "/some/shell", 1);
  FakeProcesses fake;
  platform::setProcesses(&fake);
  openOutput("waiting.txt", 2);
  printText(2, "buffered", true);
  printText("before the command", false);
  std::string consoleAtStart;
  std::string fileAtStart = "unread";
  fake.onStart_ = [&] {
    consoleAtStart = console_.bytes();
    fileAtStart = readFile("waiting.txt");
  };
  runCommand("msort -r <morvix.10 >morvix.10s");
  EXPECT_EQ(fake.path_, "/some/shell");
  EXPECT_EQ(fake.arguments_,
            (std::vector<std::string>{"/some/shell", "/C", "msort -r <morvix.10 >morvix.10s"}));
  EXPECT_EQ(consoleAtStart, "before the command") << "the console is flushed first";
  EXPECT_EQ(fileAtStart, "") << "channel buffers stay waiting";

  runCommand("");
  EXPECT_EQ(fake.arguments_, (std::vector<std::string>{"/some/shell"}));
}

TEST_F(CommandsTest, InterpreterDefaultsToTheShellBesideTheProgram) {
  ::unsetenv("COMSPEC");
  EXPECT_EQ(interpreterPath(), fs::path(MORVIX_BIN_DIR).string() + "/morvix-shell");
  ::setenv("COMSPEC", "", 1);
  EXPECT_EQ(interpreterPath(), "");
}

TEST_F(CommandsTest, RemoveFileMatchesWithoutRegardToCase) {
  writeFile("morvix.1", "x");
  writeFile("keep.1", "x");
  removeFile("MORVIX.1");
  EXPECT_FALSE(fileExists("morvix.1"));
  EXPECT_TRUE(fileExists("keep.1"));
  fs::create_directory("sub");
  writeFile("sub/Inner.Txt", "x");
  removeFile("SUB\\inner.txt");
  EXPECT_FALSE(fileExists("sub/Inner.Txt"));
}

TEST_F(CommandsTest, RemoveFileWithWildcards) {
  for (const char* name : {"a.x", "b.X", "ab.x", "c.y", "cd.y"}) writeFile(name, "x");
  removeFile("*.x");
  EXPECT_FALSE(fileExists("a.x"));
  EXPECT_FALSE(fileExists("b.X"));
  EXPECT_FALSE(fileExists("ab.x"));
  removeFile("?.y");
  EXPECT_FALSE(fileExists("c.y"));
  EXPECT_TRUE(fileExists("cd.y"));
  EXPECT_RUN_ERROR(53, [] { removeFile("?.y"); });
}

TEST_F(CommandsTest, RemoveFileErrors) {
  writeFile("open.txt", "x");
  writeFile(".hidden", "x");
  fs::create_directory("folder");
  openInput("open.txt", 8);
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"OPEN.TXT", 55}, {"missing.txt", 53}, {"nodir/x.txt", 53}, {"folder", 53},
      {"*.hidden", 53}, {"fold*", 53},      {"a|b", 64},          {"a;b", 64},
  };
  for (const Case& c : cases) EXPECT_RUN_ERROR(c.error, [&] { removeFile(c.name); }) << c.name;
  EXPECT_TRUE(fileExists("open.txt"));
  EXPECT_TRUE(fileExists(".hidden"));
  EXPECT_TRUE(fs::is_directory("folder"));
  closeChannel(8);
  removeFile("open.txt");
  EXPECT_FALSE(fileExists("open.txt"));
}

TEST_F(CommandsTest, FilesDeletedBeforeAnErrorStayDeleted) {
  for (const char* name : {"a.x", "b.x", "c.x"}) writeFile(name, "x");
  openOutput("b.x", 1);
  EXPECT_RUN_ERROR(55, [] { removeFile("*.x"); });
  EXPECT_FALSE(fileExists("a.x"));
  EXPECT_TRUE(fileExists("b.x"));
  EXPECT_TRUE(fileExists("c.x"));
}

TEST_F(CommandsTest, ReadOnlyFileIsNotDeleted) {
  writeFile("ro.txt", "x");
  unit::FailingFiles files;
  files.denyWriting();
  platform::setFiles(&files);
  EXPECT_RUN_ERROR(75, [] { removeFile("ro.txt"); });
  platform::setFiles(nullptr);
  EXPECT_TRUE(fileExists("ro.txt"));
}

TEST_F(CommandsTest, ReadOnlyModeRefusesDeletion) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every file";
  writeFile("ro.txt", "x");
  ::chmod("ro.txt", 0444);
  EXPECT_RUN_ERROR(75, [] { removeFile("RO.TXT"); });
  EXPECT_TRUE(fileExists("ro.txt"));
}

}  // namespace
}  // namespace morvix
