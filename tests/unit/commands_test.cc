// Commands through the interpreter, and file removal by name.
#include "basis/commands.h"

#include <gtest/gtest.h>
#include <signal.h>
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
#include "basis/system_errors.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "support/fault_files.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/unit.h"

namespace morvix {
namespace {

namespace fs = std::filesystem;
using test::fileExists;
using test::readFile;
using test::writeFile;

// Records the start it is asked for, and ends it as chosen: a failed start
// (an errno), an exit status or a signal.
class FakeProcesses final : public platform::ProcessService {
 public:
  // An int, such as a bare errno, picks this overload, while the result of exited() or killedBy()
  // picks the one below. With the default 0 no start error is set.
  explicit FakeProcesses(int failure = 0) { end_.startError = failure; }
  explicit FakeProcesses(platform::ProgramEnd end) : end_(end) {}
  platform::ProgramEnd runAndWait(const std::string& path,
                                  const std::vector<std::string>& arguments) override {
    path_ = path;
    arguments_ = arguments;
    // Counted before the hook runs and whatever end was chosen, so a count of 0 proves that the
    // line was refused before any start.
    ++starts_;
    // The hook runs while the caller is still inside runCommand, so a test can look at the console
    // and the files as a command would find them on starting.
    if (onStart_) onStart_();
    return end_;
  }
  std::function<void()> onStart_;
  std::string path_;
  std::vector<std::string> arguments_;
  int starts_ = 0;

 private:
  platform::ProgramEnd end_;
};

// The tests set COMSPEC, a setting of the whole process, either to the script written here or to a
// made-up path when a FakeProcesses stands in for the start.
class CommandsTest : public test::RunStateTest {
 protected:
  // An interpreter that writes its arguments, one per line, and the value
  // of MORVIX_PROBE into files of the working directory.
  std::string writeFakeInterpreter() {
    std::string path = (dir_ / "fake-shell").string();
    // printf repeats its format for each argument, so args.txt holds the argument count and then
    // one argument per line. A command line split at its blanks would show up as a larger count.
    // Both output names are relative, so they land in the directory the command was started in.
    writeFile(path,
              "#!/bin/bash\n"
              "printf '%s\\n' \"$#\" \"$@\" > args.txt\n"
              "printf '%s' \"$MORVIX_PROBE\" > env.txt\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

 private:
  test::SavedInterpreter interpreter_;
};

TEST_F(CommandsTest, InterpreterGetsSlashCAndTheLineAsTwoArguments) {
  ::setenv("COMSPEC", writeFakeInterpreter().c_str(), 1);
  ::setenv("MORVIX_PROBE", "seen by the command", 1);
  // Wildcards, redirections, quotes, a variable and backticks would all change if anything
  // expanded the line on its way to the interpreter.
  std::string line = "dir *.qbl /b >morvix.tmp <x \"quoted\" $HOME `id`";
  // Pads to exactly 124 bytes, the longest line accepted. The text above must stay shorter than
  // that, since the unsigned subtraction would wrap around.
  line.append(124 - line.size(), 'z');
  ASSERT_EQ(line.size(), 124u);
  runCommand(line);
  ::unsetenv("MORVIX_PROBE");
  // The 2 counts /C and the whole line as one argument; the path of the script itself is not part
  // of "$#".
  EXPECT_EQ(readFile("args.txt"), "2\n/C\n" + line + "\n");
  EXPECT_EQ(readFile("env.txt"), "seen by the command");
}

TEST_F(CommandsTest, LineBeyond124BytesStartsNothing) {
  ::setenv("COMSPEC", writeFakeInterpreter().c_str(), 1);
  // 125 is the first length refused. Here the missing args.txt shows that nothing ran, and below
  // the start count of the fake shows it directly.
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
  // The kernel refuses an executable text without "#!" with ENOEXEC. A start through the execvp
  // family would hand such a file to /bin/sh instead, echo would succeed, and no error would be
  // raised.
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
  // Lack of memory keeps a number of its own, 7, while the other three reasons give 5, the number
  // a missing interpreter gives in the test above.
  const Case cases[] = {{ENOMEM, 7}, {ENOENT, 5}, {EACCES, 5}, {ENOEXEC, 5}};
  for (const Case& c : cases) {
    FakeProcesses fake(c.error);
    platform::setProcesses(&fake);
    EXPECT_RUN_ERROR(c.number, [] { runCommand("msort <morvix.1 >morvix.msr"); }) << c.error;
  }
}

// Sets the status alone and leaves the start error and the signal at their defaults, so a table
// row varies one thing at a time.
platform::ProgramEnd exited(int status) {
  platform::ProgramEnd end;
  end.exitStatus = status;
  return end;
}

platform::ProgramEnd killedBy(int signal) {
  platform::ProgramEnd end;
  end.signal = signal;
  return end;
}

TEST(ErrorNumberOfCommand, EveryOutcomeOfTheSharedTable) {
  struct Case {
    platform::ProgramEnd end;
    int afterSort;
    int afterListing;
  };
  const int kStop = kInterruptedCommand;
  // The two columns differ only for status 1, which is an error after a sort and a success after a
  // listing. A shell reports a child ended by a signal as 128 plus the signal number, so
  // exited(128 + SIGINT), status 130, must give the same result as killedBy(SIGINT). SIGKILL
  // counts as a plain failure in both forms.
  const Case cases[] = {
      {exited(0), 0, 0},
      {exited(1), 57, 0},
      {exited(2), 57, 57},
      {exited(3), 53, 53},
      {exited(4), 76, 76},
      {exited(5), 75, 75},
      {exited(6), 61, 61},
      {exited(7), 7, 7},
      {exited(8), 67, 67},
      {exited(9), 57, 57},
      {exited(10), 57, 57},
      {exited(126), 75, 75},
      {exited(127), 53, 53},
      {exited(128), 57, 57},
      {exited(128 + SIGINT), kStop, kStop},
      {exited(128 + SIGTERM), kStop, kStop},
      {exited(128 + SIGHUP), kStop, kStop},
      {exited(128 + SIGQUIT), kStop, kStop},
      {exited(128 + SIGKILL), 57, 57},
      {exited(255), 57, 57},
      {exited(-1), 57, 57},
      {killedBy(SIGINT), kStop, kStop},
      {killedBy(SIGTERM), kStop, kStop},
      {killedBy(SIGHUP), kStop, kStop},
      {killedBy(SIGQUIT), kStop, kStop},
      {killedBy(SIGKILL), 57, 57},
      {killedBy(SIGSEGV), 57, 57},
      {killedBy(SIGPIPE), 57, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "status " << c.end.exitStatus << ", signal " << c.end.signal);
    EXPECT_EQ(errorNumberOfCommand(c.end, CommandKind::kSort), c.afterSort);
    EXPECT_EQ(errorNumberOfCommand(c.end, CommandKind::kListing), c.afterListing);
  }
}

// A failed command ends the run with its error; one that an interrupt signal
// ended leaves the interrupt request for the next check.
TEST_F(CommandsTest, OutcomeOfTheCommandEndsTheRunOrRequestsAnInterrupt) {
  ::setenv("COMSPEC", "/some/shell", 1);
  FakeProcesses full(exited(6));
  platform::setProcesses(&full);
  EXPECT_RUN_ERROR(61, [] { runCommand("msort <morvix.1 >morvix.msr"); });
  // The same end, status 1, is used for both calls: without a kind the command is judged as a sort
  // and raises 57, and as a listing it returns normally.
  FakeProcesses none(exited(1));
  platform::setProcesses(&none);
  EXPECT_RUN_ERROR(57, [] { runCommand("msort <morvix.1 >morvix.msr"); });
  runCommand("dir *.qbl /b >morvix.tmp", CommandKind::kListing);
  // Checked before the interrupted command, so that the request found at the end can only come
  // from that command.
  EXPECT_FALSE(platform::interruptRequested());
  FakeProcesses interrupted(killedBy(SIGINT));
  platform::setProcesses(&interrupted);
  // No error is raised here: runCommand returns as after a success, and the caller learns of the
  // interrupt only by asking for the request.
  runCommand("msort <morvix.1 >morvix.msr");
  EXPECT_TRUE(platform::interruptRequested());
}

TEST_F(CommandsTest, ArgumentsAndWhatTheCommandSees) {
  ::setenv("COMSPEC", "/some/shell", 1);
  FakeProcesses fake;
  platform::setProcesses(&fake);
  openOutput("waiting.txt", 2);
  printText(2, "buffered", true);
  printText("before the command", false);
  std::string consoleAtStart;
  // Starts with a text the file never holds, so that the empty string expected below proves the
  // hook ran and read the file.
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
  // Text printed to an open channel is not yet on disk when the command starts, so a file the
  // command is to read must be closed first.
  EXPECT_EQ(fileAtStart, "") << "channel buffers stay waiting";

  // An empty line drops the /C as well, which leaves the interpreter's own path as the single
  // argument.
  runCommand("");
  EXPECT_EQ(fake.arguments_, (std::vector<std::string>{"/some/shell"}));
}

TEST_F(CommandsTest, InterpreterDefaultsToTheShellBesideTheProgram) {
  ::unsetenv("COMSPEC");
  // /proc/self/exe names the running program, here the test binary, so the shell is looked for in
  // that directory and not in the working directory.
  EXPECT_EQ(interpreterPath(),
            fs::read_symlink("/proc/self/exe").parent_path().string() + "/morvix-shell");
  ::setenv("COMSPEC", "", 1);
  // A variable that is set but empty is taken as it is; only an unset one brings the default.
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
  // The backslash separates directories, and the directory part is matched without regard to case
  // just as the file name is.
  removeFile("SUB\\inner.txt");
  EXPECT_FALSE(fileExists("sub/Inner.Txt"));
}

// Case variants side by side: the name in capitals removes the file spelt
// as the program spells the files it makes, never a neighbour.
TEST_F(CommandsTest, RemoveFileTakesTheFileTheProgramWrote) {
  writeFile("morvix.1", "an earlier run's values");
  writeFile("Morvix.1", "left from elsewhere");
  writeFile("MORVIX.10", "left from elsewhere");
  openOutput("morvix.1", 3);
  printText(3, "count lines", true);
  closeChannel(3);
  // No file is spelt exactly this way, and two differ from it in case alone. The one in small
  // letters, which the channel above wrote, has to go.
  removeFile("MORVIX.1");
  EXPECT_FALSE(fileExists("morvix.1"));
  EXPECT_EQ(readFile("Morvix.1"), "left from elsewhere");
  // Without the program's spelling, the first variant in byte order goes.
  writeFile("mORVIX.10", "x");
  // Neither this spelling nor the one in small letters exists, so byte order decides: 'M' is 0x4D
  // and 'm' is 0x6D, which puts MORVIX.10 first.
  removeFile("Morvix.10");
  EXPECT_FALSE(fileExists("MORVIX.10"));
  EXPECT_TRUE(fileExists("mORVIX.10"));
}

TEST_F(CommandsTest, RemoveFileWithWildcards) {
  for (const char* name : {"a.x", "b.X", "ab.x", "c.y", "cd.y"}) writeFile(name, "x");
  removeFile("*.x");
  EXPECT_FALSE(fileExists("a.x"));
  EXPECT_FALSE(fileExists("b.X"));
  EXPECT_FALSE(fileExists("ab.x"));
  // The question mark stands for exactly one character, so cd.y stays. Once c.y is gone the same
  // pattern matches nothing, and that is error 53, not a silent success.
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
  // An open file is found in spite of its case and gives 55. A directory counts as not found,
  // whether named in full or matched by a pattern, and a wildcard does not reach a name that
  // starts with a dot. The characters | and ; make the name itself invalid, which gives 64.
  const Case cases[] = {
      {"OPEN.TXT", 55}, {"missing.txt", 53}, {"nodir/x.txt", 53}, {"folder", 53},
      {"*.hidden", 53}, {"fold*", 53},       {"a|b", 64},         {"a;b", 64},
  };
  for (const Case& c : cases) EXPECT_RUN_ERROR(c.error, [&] { removeFile(c.name); }) << c.name;
  EXPECT_TRUE(fileExists("open.txt"));
  EXPECT_TRUE(fileExists(".hidden"));
  EXPECT_TRUE(fs::is_directory("folder"));
  // Once the channel is closed the same file can be removed, so the open channel was all that
  // stood in the way.
  closeChannel(8);
  removeFile("open.txt");
  EXPECT_FALSE(fileExists("open.txt"));
}

TEST_F(CommandsTest, FilesDeletedBeforeAnErrorStayDeleted) {
  for (const char* name : {"a.x", "b.x", "c.x"}) writeFile(name, "x");
  openOutput("b.x", 1);
  // The matches are taken in name order and the first failure ends the loop: a.x is already gone,
  // b.x is open on channel 1, and c.x is never reached. Nothing is restored.
  EXPECT_RUN_ERROR(55, [] { removeFile("*.x"); });
  EXPECT_FALSE(fileExists("a.x"));
  EXPECT_TRUE(fileExists("b.x"));
  EXPECT_TRUE(fileExists("c.x"));
}

TEST_F(CommandsTest, ReadOnlyFileIsNotDeleted) {
  writeFile("ro.txt", "x");
  // The file on disk is writable and only the answer of the file service says otherwise, so this
  // case also works for root, unlike the next test.
  test::FaultFiles files({.kind = test::CallKind::kMayWrite, .fromThenOn = true});
  platform::setFiles(&files);
  EXPECT_RUN_ERROR(75, [] { removeFile("ro.txt"); });
  // The service is held by pointer, and the local object must not be left installed when the test
  // returns.
  platform::setFiles(nullptr);
  EXPECT_TRUE(fileExists("ro.txt"));
}

TEST_F(CommandsTest, ReadOnlyModeRefusesDeletion) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every file";
  writeFile("ro.txt", "x");
  ::chmod("ro.txt", 0444);
  // Unlinking a file depends on the permissions of its directory, so mode 0444 alone would not
  // stop it. The refusal has to come from a check made before the removal.
  EXPECT_RUN_ERROR(75, [] { removeFile("RO.TXT"); });
  EXPECT_TRUE(fileExists("ro.txt"));
}

}  // namespace
}  // namespace morvix
