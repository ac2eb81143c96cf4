// Commands that cannot be started, an msort or interpreter that cannot be
// found, a sort that fails, ends at once or is killed while it sorts: the run
// ends with the report of the cause, never with a short result counted as
// whole; and an unrelated msort earlier in PATH never takes over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "reliability.h"

namespace morvix::reliability {
namespace {

using ::testing::HasSubstr;

class CommandsTest : public RunDirTest {};

// COMSPEC that does not name a program: error 5 at the listing, the first
// command, before the Start record; nothing is written into the directory.
TEST_F(CommandsTest, InterpreterThatCannotBeStarted) {
  fs::create_directory(dir_ / "adir");
  writeFile(dir_ / "plain", "#!/bin/bash\nexit 0\n");  // not executable
  writeFile(dir_ / "noshebang", "exit 0\n");
  fs::permissions(dir_ / "noshebang", fs::perms::owner_all);
  writeFile(dir_ / "empty", "");
  fs::permissions(dir_ / "empty", fs::perms::owner_all);
  for (const char* comspec : {"missing", "adir", "plain", "noshebang", "empty"}) {
    SCOPED_TRACE(comspec);
    threeValueLogs();
    Launch l = launch();
    l.environment["COMSPEC"] = (dir_ / comspec).string();
    RunResult r = runToEnd(l);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.console.substr(0, kBanner.size()), kBanner);
    EXPECT_TRUE(endsWithReport(r.console, report::kFunctionCall)) << r.console;
    EXPECT_EQ(r.console.find("\r\n" + report::kFunctionCall), kBanner.size());  // nothing between
    EXPECT_FALSE(fileExists(logs() / "morvix.log"));
    EXPECT_FALSE(fileExists(logs() / "morvix.tmp"));
  }
}

// With no msort beside the interpreter nor in PATH the shell says so for the
// first sort and ends with 127: report 53 right after it. Channel 1's values
// are still in their file: the count file had not been opened yet.
TEST_F(CommandsTest, MsortFoundNowhere) {
  threeValueLogs();
  copyPrograms(dir_ / "bin", {"morvix", "morvix-shell"});
  Launch l = launch();
  l.program = (dir_ / "bin" / "morvix").string();
  l.errorsToConsole = true;
  RunResult r = runToEnd(l);
  EXPECT_EQ(r.exitStatus, 0);
  std::string expectedTail = "Kanal 1 \r\nBefehl oder Dateiname nicht gefunden - msort\r\n\r\n" +
                             report::kNotFound + " in Zeile";
  EXPECT_THAT(r.console, HasSubstr(expectedTail));
  EXPECT_TRUE(endsWithReport(r.console, report::kNotFound)) << r.console;
  EXPECT_EQ(file("morvix.msr"), "");
  EXPECT_EQ(file("morvix.1"), "h2\r\nh1\r\nh3\r\n");
  EXPECT_EQ(file("morvix.2"), "i2\r\ni1\r\ni3\r\n");
  expectStartRecordOnly();
}

// No COMSPEC and no morvix-shell beside morvix: the interpreter cannot be
// started at the listing, report 5 right after the banner.
TEST_F(CommandsTest, ShellFoundNowhere) {
  threeValueLogs();
  copyPrograms(dir_ / "bin", {"morvix", "msort"});
  Launch l = launch();
  l.program = (dir_ / "bin" / "morvix").string();
  RunResult r = runToEnd(l);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.console.find(kBanner + "\r\n" + report::kFunctionCall), 0u) << r.console;
  EXPECT_TRUE(endsWithReport(r.console, report::kFunctionCall));
  EXPECT_FALSE(fileExists(logs() / "morvix.log"));
}

// A sort that fails ends the run with the error its status names, right
// after the sort; the run log gets no End record. Status 1 is "no file
// matches", which only the listing may say.
TEST_F(CommandsTest, FailedSortEndsTheRunWithTheErrorOfItsStatus) {
  struct Case {
    const char* status;
    std::string text;
  };
  const Case cases[] = {
      {"1", report::kDeviceIo},     {"2", report::kDeviceIo},      {"3", report::kNotFound},
      {"4", report::kPathNotFound}, {"5", report::kAccessError},   {"6", report::kDiskFull},
      {"7", report::kMemory},       {"8", report::kTooManyFiles},  {"9", report::kDeviceIo},
      {"42", report::kDeviceIo},    {"126", report::kAccessError}, {"127", report::kNotFound},
      {"137", report::kDeviceIo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    threeValueLogs();
    // The descending sort of channel 2 writes a part of the frequency file
    // and fails.
    RunResult r = runToEnd(withFakeMsort(std::string("if [ $CALL = 4 ]; then echo '1 i3'; exit ") +
                                         c.status + "; fi\nexec \"$REAL_MSORT\" \"$@\"\n"));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_THAT(r.console, HasSubstr("Kanal 2 \r\nmit 3  verschiedenen Eintraegen.\r\n\r\n" +
                                     c.text + " in Zeile"));
    EXPECT_TRUE(endsWithReport(r.console, c.text)) << r.console;
    EXPECT_EQ(file("morvix.1s"), "1 h3\r\n1 h2\r\n1 h1\r\n");
    // The count file stays, beside what the failed sort left.
    EXPECT_EQ(file("morvix.2"), "1 i1\r\n1 i2\r\n1 i3\r\n");
    expectStartRecordOnly();
    fs::remove_all(logs());
    fs::remove_all(state());
    fs::create_directory(logs());
  }
}

// A stand-in that ends at once, without a word, leaves morvix.msr empty; its
// status 1 ends the run before the empty file is counted.
TEST_F(CommandsTest, MsortEndingAtOnce) {
  threeValueLogs();
  RunResult r = runToEnd(withFakeMsort("exit 1\n"));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.console, HasSubstr("Kanal 1 \r\n\r\n" + report::kDeviceIo));
  EXPECT_TRUE(endsWithReport(r.console, report::kDeviceIo));
  EXPECT_FALSE(fileExists(logs() / "morvix.1s"));
  expectStartRecordOnly();
}

// An msort killed after two lines of the ascending sort of channel 3: the
// run ends there with report 57 instead of counting the two lines.
TEST_F(CommandsTest, MsortKilledWhileSorting) {
  threeValueLogs();
  RunResult r = runToEnd(
      withFakeMsort("if [ $CALL = 5 ]; then \"$REAL_MSORT\" \"$@\" | head -n 2; kill -KILL $$; fi\n"
                    "exec \"$REAL_MSORT\" \"$@\"\n"));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.console, HasSubstr("Kanal 3 \r\n\r\n" + report::kDeviceIo));
  EXPECT_TRUE(endsWithReport(r.console, report::kDeviceIo)) << r.console;
  EXPECT_EQ(file("morvix.2s"), "1 i3\r\n1 i2\r\n1 i1\r\n");
  EXPECT_EQ(file("morvix.3"), "u2\r\nu1\r\nu3\r\n");
  EXPECT_FALSE(fileExists(logs() / "morvix.3s"));
  expectStartRecordOnly();
}

// An unrelated program named msort earlier in PATH (Debian has one) is not
// taken: the interpreter finds the msort installed beside it first.
TEST_F(CommandsTest, OtherMsortEarlierInPathIsNotTaken) {
  threeValueLogs();
  fs::path other = dir_ / "otherbin";
  fs::create_directories(other);
  // It copies its input, unsorted, and says nothing.
  writeScript(other / "msort", "exec cat\n");
  Launch l = launch();
  l.environment["PATH"] = other.string() + ":/usr/bin:/bin";
  RunResult r = runToEnd(l);
  EXPECT_EQ(countReports(r.console), 0u) << r.console;
  ASSERT_TRUE(oracle(logs(), dir_ / "expected"));
  EXPECT_THAT(differingFrequencyFiles(logs(), dir_ / "expected"), ::testing::IsEmpty());
  EXPECT_EQ(splitCrLf(file("morvix.log")).size(), 3u);
}

}  // namespace
}  // namespace morvix::reliability
