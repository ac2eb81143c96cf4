// Lines of the file list that name no readable log. The listing is our own
// shell's, so these can only come from a changed interpreter or a file list
// written by hand; a wrapper around the interpreter rewrites morvix.tmp after
// the listing. Each bad line ends the run when its per-file frame opens it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reliability.h"

namespace morvix::reliability {
namespace {

using ::testing::HasSubstr;

class FileListTest : public RunDirTest {
 protected:
  // Runs morvix with `listing` as the file list that the listing leaves.
  RunResult runWithListing(const std::string& listing) {
    writeFile(state() / "listing", listing);
    return runToEnd(
        withWrappedShell("case \"$2\" in \"dir \"*) cp \"$STATE/listing\" morvix.tmp;; esac"));
  }
  void SetUp() override {
    fs::create_directories(state());
    fs::create_directory(logs() / "SUB");
    log("A.QBL", recordLine("a|-|-|z|GET /a HTTP/1.0|200|1|-|ua|") + "\r\n");
  }
};

struct BadLine {
  const char* what;
  std::string line;
  std::string text;
};

TEST_F(FileListTest, BadLineEndsTheRunAtItsFrame) {
  const BadLine cases[] = {
      {"directory that does not exist", "NODIR\\A.QBL", report::kPathNotFound},
      {"file that does not exist", "GONE.QBL", report::kNotFound},
      {"file in a subdirectory that does not exist", "SUB\\GONE.QBL", report::kNotFound},
      {"empty line", "", report::kBadNameOrNumber},
      {"refused character", "A+B.QBL", report::kBadName},
      {"second dot", "A.B.QBL", report::kBadName},
      {"wildcard", "*.QBL", report::kBadName},
      {"control byte", "A\tB.QBL", report::kBadName},
      {"component beginning with a dot", ".HIDDEN", report::kBadName},
      {"climbing above the root", "\\..\\A.QBL", report::kBadName},
      {"130 bytes with the drive", std::string(123, 'L') + ".QBL", report::kBadName},
      {"other drive", "D:A.QBL", report::kNoDevice},
      {"directory", "SUB", report::kAccessError},
  };
  for (const BadLine& c : cases) {
    SCOPED_TRACE(c.what);
    // The bad line sorts after A.QBL (or first, for the empty one): A.QBL is
    // read whole before it, or not at all.
    RunResult r = runWithListing("A.QBL\r\n" + c.line + "\r\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_THAT(r.console, HasSubstr("Dateien: 2 \r\n"));
    EXPECT_TRUE(endsWithReport(r.console, c.text)) << r.console;
    bool emptyFirst = c.line.empty() || c.line < "A.QBL";
    EXPECT_EQ(r.console.find("A.QBL (1)."),
              emptyFirst ? std::string::npos : r.console.find("A.QBL"));
    EXPECT_EQ(file("morvix.1"), emptyFirst ? "" : "a\r\n");
    EXPECT_THAT(r.console, ::testing::Not(HasSubstr("Kanal")));
    expectStartRecordOnly();
    fs::remove(logs() / "morvix.log");
  }
}

// Names the rules allow, though the listing never writes them: the longest
// name that fits in 129 bytes, a name in a subdirectory, one reached through
// "..", and one from the root. Whatever the file list names is read.
TEST_F(FileListTest, EveryNameTheRulesAllowIsRead) {
  std::string longest = std::string(122, 'L') + ".QBL";  // C:\ and 126 bytes
  log(longest, recordLine("long|-|-|z|GET /a HTTP/1.0|200|1|-|ua|") + "\r\n");
  log("SUB/IN.QBL", recordLine("sub|-|-|z|GET /a HTTP/1.0|200|1|-|ua|") + "\r\n");
  writeFile(dir_ / "OUT.QBL", recordLine("out|-|-|z|GET /a HTTP/1.0|200|1|-|ua|") + "\r\n");
  fs::path rooted = dir_ / "ROOT.QBL";
  writeFile(rooted, recordLine("root|-|-|z|GET /a HTTP/1.0|200|1|-|ua|") + "\r\n");
  RunResult r = runWithListing(longest + "\r\nsub\\in.qbl\r\n..\\out.qbl\r\n" + rooted.string() +
                               "\r\nA.QBL\r\n");
  EXPECT_EQ(countReports(r.console), 0u) << r.console;
  EXPECT_EQ(file("morvix.1s"), "1 sub\r\n1 root\r\n1 out\r\n1 long\r\n1 a\r\n");
  EXPECT_EQ(splitCrLf(file("morvix.log")).size(), 3u);
}

}  // namespace
}  // namespace morvix::reliability
