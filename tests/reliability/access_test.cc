// Access refused, as an unprivileged user (nobody) in a directory that user
// owns: a read-only run log, channel file, frequency file or count file, and
// a directory that cannot be written. Each run ends with a clean report, also
// where the refusal fell on a command's redirection.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "reliability.h"

namespace morvix::reliability {
namespace {

using ::testing::HasSubstr;

class AccessTest : public RunDirTest {
 protected:
  void SetUp() override {
    if (!isRoot() || !haveUser("nobody", &uid_, &gid_)) GTEST_SKIP() << "needs root and nobody";
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::create_directories(state());
    own(state());
    threeValueLogs();
  }
  void own(const fs::path& path) const { ASSERT_EQ(::chown(path.c_str(), uid_, gid_), 0); }
  // A file of nobody's that nobody may only read.
  void readOnly(const std::string& name, const std::string& bytes) {
    log(name, bytes);
    own(logs() / name);
    fs::permissions(logs() / name,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  Launch asNobody(Launch l) const {
    uid_t uid = uid_;
    gid_t gid = gid_;
    l.inChild = [uid, gid] {
      return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
    };
    return l;
  }
  RunResult runAsNobody(Launch l) {
    own(logs());
    for (const auto& entry : fs::directory_iterator(logs())) own(entry.path());
    return runToEnd(asNobody(std::move(l)));
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(AccessTest, ReadOnlyRunLog) {
  readOnly("morvix.log", "===\r\nStart 01-01-2007 10:00:00\r\n");
  RunResult r = runAsNobody(launch());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.console.find(kBanner + "\r\n" + report::kAccessError), 0u) << r.console;
  EXPECT_TRUE(endsWithReport(r.console, report::kAccessError));
  EXPECT_EQ(file("morvix.log"), "===\r\nStart 01-01-2007 10:00:00\r\n");
  EXPECT_EQ(file("morvix.tmp"), "A.QBL\r\nB.QBL\r\n");
}

TEST_F(AccessTest, ReadOnlyChannelFileFromAnEarlierRun) {
  readOnly("morvix.3", "earlier\r\n");
  RunResult r = runAsNobody(launch());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.console, HasSubstr("Dateien: 2 \r\n\r\n" + report::kAccessError));
  EXPECT_TRUE(endsWithReport(r.console, report::kAccessError));
  EXPECT_EQ(file("morvix.3"), "earlier\r\n");
  EXPECT_TRUE(fileExists(logs() / "morvix.2"));
  EXPECT_FALSE(fileExists(logs() / "morvix.4"));
  expectStartRecordOnly();
}

// The count file made read-only while it is sorted: its removal is refused
// with error 75; the frequency file is written, the count file stays.
TEST_F(AccessTest, ReadOnlyCountFileAtItsRemoval) {
  Launch l = withFakeMsort("[ $CALL = 2 ] && chmod a-w morvix.1\nexec \"$REAL_MSORT\" \"$@\"\n");
  RunResult r = runAsNobody(l);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.console,
              HasSubstr("mit 3  verschiedenen Eintraegen.\r\n\r\n" + report::kAccessError));
  EXPECT_TRUE(endsWithReport(r.console, report::kAccessError));
  EXPECT_EQ(file("morvix.1s"), "1 h3\r\n1 h2\r\n1 h1\r\n");
  EXPECT_EQ(file("morvix.1"), "1 h1\r\n1 h2\r\n1 h3\r\n");
  expectStartRecordOnly();
}

// A read-only frequency file from an earlier run: the shell refuses its `>`
// (status 5) and msort does not run; the run ends there with report 75,
// the earlier file in place and the count file kept.
TEST_F(AccessTest, ReadOnlyFrequencyFileEndsTheRun) {
  readOnly("morvix.1s", "9 earlier\r\n");
  Launch l = launch();
  l.errorsToConsole = true;
  RunResult r = runAsNobody(l);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.console, HasSubstr("mit 3  verschiedenen Eintraegen.\r\nZugriff verweigert - "
                                   "morvix.1s\r\n\r\n" +
                                   report::kAccessError));
  EXPECT_TRUE(endsWithReport(r.console, report::kAccessError)) << r.console;
  EXPECT_EQ(file("morvix.1s"), "9 earlier\r\n");
  EXPECT_EQ(file("morvix.1"), "1 h1\r\n1 h2\r\n1 h3\r\n");
  EXPECT_FALSE(fileExists(logs() / "morvix.2s"));
  expectStartRecordOnly();
}

// A directory the user may read but not write: the listing's `>morvix.tmp`
// fails in the shell (status 5), and the run ends there with error 75.
TEST_F(AccessTest, DirectoryThatCannotBeWritten) {
  Launch l = asNobody(launch());
  l.errorsToConsole = true;
  RunResult r = runToEnd(l);  // logs() stays root's, mode 0755
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.console, HasSubstr(kBanner + "Zugriff verweigert - morvix.tmp\r\n\r\n" +
                                   report::kAccessError));
  EXPECT_TRUE(endsWithReport(r.console, report::kAccessError)) << r.console;
  EXPECT_FALSE(fileExists(logs() / "morvix.log"));
}

// The same with a file list left by an earlier run that the user may read
// only: the failed listing ends the run before the stale list is read: 75.
TEST_F(AccessTest, DirectoryThatCannotBeWrittenWithAStaleFileList) {
  log("morvix.tmp", "B.QBL\r\n");
  RunResult r = runToEnd(asNobody(launch()));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(endsWithReport(r.console, report::kAccessError)) << r.console;
  EXPECT_FALSE(fileExists(logs() / "morvix.log"));
  EXPECT_EQ(file("morvix.tmp"), "B.QBL\r\n");
}

}  // namespace
}  // namespace morvix::reliability
