// Adversarial logs on the built program, compared with the oracle where the
// result is defined: garbage of every byte value, the longest line and one
// byte more, stray end marks and zero bytes, other line ends, names that
// differ only in case, the largest number of logs and one more, and programs
// planted in the log directory.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "corpora.h"
#include "reliability.h"

namespace morvix::reliability {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class CorpusTest : public RunDirTest {
 protected:
  // Runs morvix on logs() and checks the run against the oracle: the same
  // ten frequency files, or, where no line yields values, error 62.
  RunResult expectOracleResult() {
    RunResult r = runToEnd(launch());
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.signal, 0);
    if (oracle(logs(), dir_ / "expected")) {
      EXPECT_EQ(countReports(r.console), 0u) << r.console.substr(0, 2000);
      EXPECT_THAT(differingFrequencyFiles(logs(), dir_ / "expected"), IsEmpty());
      EXPECT_EQ(splitCrLf(file("morvix.log")).size(), 3u);
    } else {
      EXPECT_TRUE(endsWithReport(r.console, report::kPastEnd)) << r.console;
    }
    return r;
  }
};

TEST_F(CorpusTest, GarbageOfEveryByteValue) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    log("G" + std::to_string(seed) + ".QBL", corpora::garbage(seed, 200000));
  }
  log("ALL.QBL", corpora::allByteValues(60));
  expectOracleResult();
}

TEST_F(CorpusTest, StrayEndMarksAndZeroBytes) {
  log("Z.QBL", corpora::strayControlBytes());
  log("Y.QBL", corpora::recordsEndedBy("\r\n", 3) + "\x1a" + corpora::recordsEndedBy("\r\n", 3));
  expectOracleResult();
  // Nothing behind an end mark is read.
  EXPECT_THAT(file("morvix.6s"), ::testing::Not(HasSubstr("never")));
}

TEST_F(CorpusTest, CarriageReturnOnlyAndLineFeedOnlyFiles) {
  log("CR.QBL", corpora::recordsEndedBy("\r", 50));
  log("LF.QBL", corpora::recordsEndedBy("\n", 50));  // one line holding every LF
  log("LFCR.QBL", corpora::recordsEndedBy("\n\r", 50));
  expectOracleResult();
}

TEST_F(CorpusTest, LongestLineIsReadAndOneByteMoreEndsTheRun) {
  log("A.QBL", corpora::lineOfLength(32767) + "\r\n");
  expectOracleResult();
  EXPECT_GT(file("morvix.10s").size(), 32700u);

  fs::remove_all(logs());
  fs::create_directory(logs());
  log("A.QBL", corpora::lineOfLength(32767) + "\r\n");
  log("B.QBL", corpora::lineOfLength(32768) + "\r\n");
  RunResult r = runToEnd(launch());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.console, HasSubstr("A.QBL (1).\r\nB.QBL\r\n" + report::kFunctionCall));
  EXPECT_TRUE(endsWithReport(r.console, report::kFunctionCall));
  EXPECT_EQ(splitCrLf(file("morvix.1")).size(), 1u);  // A.QBL's value is kept
  expectStartRecordOnly();
}

TEST_F(CorpusTest, NamesThatDifferOnlyInCase) {
  log("a.qbl", recordLine("lower|-|-|z|GET /a HTTP/1.0|200|1|-|ua|") + "\r\n");
  log("A.QBL", recordLine("upper|-|-|z|GET /a HTTP/1.0|200|1|-|ua|") + "\r\n");
  log("A.qbl", recordLine("mixed|-|-|z|GET /a HTTP/1.0|200|1|-|ua|") + "\r\n");
  RunResult r = expectOracleResult();
  // Each name opens its own file, in byte order of the names.
  EXPECT_THAT(r.console, HasSubstr("A.QBL (1).\r\nA.qbl (1).\r\na.qbl (1).\r\n"));
}

// Programs planted in the log directory under the names of commands are
// never run: not as the interpreter, not as msort, not as dir.
TEST_F(CorpusTest, ProgramsPlantedInTheLogDirectoryAreNeverRun) {
  threeValueLogs();
  fs::path planted = dir_ / "planted-ran";
  for (const char* name : {"msort", "MSORT", "dir", "morvix-shell", "msort.qbl"}) {
    writeScript(logs() / name, "touch '" + planted.string() + "'\nexit 0\n");
  }
  for (const char* path : {"/usr/bin:/bin", ".:/usr/bin:/bin", ":/usr/bin", "", "bin:."}) {
    SCOPED_TRACE(path);
    Launch l = launch();
    l.environment["PATH"] = path;
    RunResult r = runToEnd(l);
    EXPECT_EQ(countReports(r.console), 0u) << r.console << r.errors;
    EXPECT_EQ(file("morvix.1s"), "1 h3\r\n1 h2\r\n1 h1\r\n");
    EXPECT_FALSE(fileExists(planted));
  }
}

// 16,383 names make the largest name table; one more ends the run with
// error 9 before "Dateien:". The logs are empty, so the largest list ends
// with error 62 after every file has been opened.
TEST_F(CorpusTest, LargestNumberOfLogsAndOneMore) {
  auto makeLogs = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      std::string name = (logs() / ("L" + std::to_string(10000 + i) + ".QBL")).string();
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  };
  makeLogs(0, 16383);
  RunResult r = runToEnd(launch());
  EXPECT_THAT(r.console, HasSubstr("Dateien: 16383 \r\nL10000.QBL (0).\r\n"));
  EXPECT_THAT(r.console, HasSubstr("L26382.QBL (0).\r\nKanal 1 \r\n\r\n" + report::kPastEnd));

  makeLogs(16383, 16384);
  for (const char* work : {"morvix.log", "morvix.1", "morvix.msr"}) fs::remove(logs() / work);
  r = runToEnd(launch());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.console.find(kBanner + "\r\n" + report::kIndex), 0u) << r.console.substr(0, 400);
  EXPECT_TRUE(endsWithReport(r.console, report::kIndex));
  expectStartRecordOnly();
  EXPECT_FALSE(fileExists(logs() / "morvix.1"));
}

}  // namespace
}  // namespace morvix::reliability
