// Commands that cannot be started, an msort that cannot be found, that ends
// at once or that is killed while it sorts: the run ends with the report the
// files call for, or goes on with what the sort left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.h"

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
// first sort; its `>` has made morvix.msr, empty, so counting channel 1 finds
// no line: error 62.
TEST_F(CommandsTest, MsortFoundNowhere) {
  threeValueLogs();
  copyPrograms(dir_ / "bin", {"morvix", "morvix-shell"});
  Launch l = launch();
  l.program = (dir_ / "bin" / "morvix").string();
  l.errorsToConsole = true;
  RunResult r = runToEnd(l);
  EXPECT_EQ(r.exitStatus, 0);
  std::string expectedTail = "Kanal 1 \r\nBefehl oder Dateiname nicht gefunden - msort\r\n\r\n" +
                             report::kPastEnd + " in Zeile";
  EXPECT_THAT(r.console, HasSubstr(expectedTail));
  EXPECT_TRUE(endsWithReport(r.console, report::kPastEnd)) << r.console;
  EXPECT_EQ(file("morvix.msr"), "");
  // Channel 1's file had been opened as its count file, which empties it;
  // the later channels still hold their values.
  EXPECT_EQ(file("morvix.1"), "");
  EXPECT_EQ(file("morvix.2"), "i2\r\ni1\r\ni3\r\n");
  expectStartRecordOnly();
}

// An msort that ends at once leaves morvix.msr empty: error 62, no frequency file.
TEST_F(CommandsTest, MsortEndingAtOnce) {
  threeValueLogs();
  RunResult r = runToEnd(withFakeMsort("exit 1\n"));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.console, HasSubstr("Kanal 1 \r\n\r\n" + report::kPastEnd));
  EXPECT_TRUE(endsWithReport(r.console, report::kPastEnd));
  EXPECT_FALSE(fileExists(logs() / "morvix.1s"));
  expectStartRecordOnly();
}

// An msort killed after two lines of the ascending sort of channel 3: the
// run is not told and counts the two lines; every other channel is whole.
TEST_F(CommandsTest, MsortKilledWhileSorting) {
  threeValueLogs();
  RunResult r = runToEnd(withFakeMsort(
      "if [ $CALL = 5 ]; then \"$REAL_MSORT\" \"$@\" | head -n 2; kill -KILL $$; fi\n"
      "exec \"$REAL_MSORT\" \"$@\"\n"));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(countReports(r.console), 0u) << r.console;
  EXPECT_THAT(r.console, HasSubstr("Kanal 3 \r\nmit 2  verschiedenen Eintraegen.\r\n"));
  EXPECT_EQ(file("morvix.3s"), "1 u2\r\n1 u1\r\n");
  EXPECT_EQ(file("morvix.2s"), "1 i3\r\n1 i2\r\n1 i1\r\n");
  EXPECT_EQ(splitCrLf(file("morvix.log")).size(), 3u);
  EXPECT_FALSE(fileExists(logs() / "morvix.msr"));
}

}  // namespace
}  // namespace morvix::reliability
