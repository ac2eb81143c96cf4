// A disk that fills up: a small tmpfs in a private mount namespace holds the
// work files, while the logs stay outside (linked in). A wrapper in msort's
// place fills the disk with a ballast file at the moment chosen, so the fault
// falls in the phase wanted: the channel value files, a count file, the
// sorted values or a frequency file that the real msort writes, the run log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>

#include "reliability.h"

namespace morvix::reliability {
namespace {

using ::testing::HasSubstr;

constexpr std::size_t kPage = 4096;

class DiskFullTest : public RunDirTest {
 protected:
  void SetUp() override {
    if (!canUnshareMounts()) GTEST_SKIP() << "needs root and a mount namespace";
    // Once per process: later mounts stay in this process and its children.
    ASSERT_TRUE(enterPrivateMountNamespace());
  }
  void TearDown() override {
    if (mounted_) ::umount2(logs().c_str(), MNT_DETACH);
  }
  // A tmpfs of `bytes` over logs(), holding links to the logs of `lines` lines.
  void diskWithLogs(std::size_t bytes, int lines) {
    ASSERT_EQ(
        ::mount("tmpfs", logs().c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()), 0);
    mounted_ = true;
    std::string bytesOfLog;
    for (int i = 0; i < lines; ++i) {
      std::string n = std::to_string(i);
      bytesOfLog += recordLine("h" + n + "|-|-|z|m" + n + " /p" + n + " v" + n + "|s" + n + "|b" +
                               n + "|r" + n + "|a" + n + "|") +
                    "\r\n";
      for (int k = 0; k < 10; ++k) values_[k] += valueOf(k + 1, n) + "\r\n";
    }
    fs::create_directories(dir_ / "source");
    writeFile(dir_ / "source" / "A.QBL", bytesOfLog);
    fs::create_symlink(dir_ / "source" / "A.QBL", logs() / "A.QBL");
    lines_ = lines;
  }
  static std::string valueOf(int channel, const std::string& n) {
    static const char* prefixes[] = {"h", "-", "-", "m", "v", "/p", "s", "b", "r", "a"};
    std::string p = prefixes[channel - 1];
    return p == "-" ? p : p + n;
  }
  // The count file of channel 1: every value once, in byte order.
  std::string countFileOfChannelOne() const {
    std::vector<std::string> values = splitCrLf(values_[0]);
    std::sort(values.begin(), values.end());
    std::string width = std::to_string(lines_);
    std::string bytes;
    for (const std::string& v : values) {
      bytes += std::string(width.size() - 1, ' ') + "1 " + v + "\r\n";
    }
    return bytes;
  }
  // Every report on the console is error 61.
  static void expectOnlyDiskFullReports(const RunResult& r) {
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_GE(countReports(r.console), 1u);
    std::size_t at = 0, reports = 0;
    while ((at = r.console.find("\r\n" + report::kDiskFull + " in Zeile", at)) !=
           std::string::npos) {
      ++reports;
      ++at;
    }
    EXPECT_EQ(reports, countReports(r.console)) << r.console.substr(r.console.size() - 600);
    EXPECT_TRUE(endsWithReport(r.console, report::kDiskFull));
  }
  // `held` is what `expected` begins with, short by at most `lost` bytes.
  static void expectPrefix(const std::string& held, const std::string& expected, std::size_t lost) {
    ASSERT_LE(held.size(), expected.size());
    EXPECT_EQ(held, expected.substr(0, held.size()));
    EXPECT_LE(expected.size() - held.size(), lost);
  }

  bool mounted_ = false;
  int lines_ = 0;
  std::string values_[10];
};

TEST_F(DiskFullTest, WhileTheChannelValueFilesFill) {
  const std::size_t disk = 64 * kPage;
  diskWithLogs(disk, 4000);  // about 300 KiB of values
  RunResult r = runToEnd(launch());
  expectOnlyDiskFullReports(r);
  EXPECT_THAT(r.console, HasSubstr("Dateien: 1 \r\nA.QBL\r\n" + report::kDiskFull));
  std::size_t held = 0;
  for (int k = 1; k <= 10; ++k) {
    SCOPED_TRACE(k);
    std::string bytes = file("morvix." + std::to_string(k));
    held += bytes.size();
    expectPrefix(bytes, values_[k - 1], values_[k - 1].size());
  }
  // What the disk could take was written: at most a part page per file lost.
  EXPECT_GE(held + 13 * kPage, disk);
  expectStartRecordOnly();
}

// Small value files are emptied on the spot; one of a megabyte and more in
// the background, while the count lines gather in the room it frees.
class CountFileDiskFullTest : public DiskFullTest,
                              public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(CountFileDiskFullTest, WhileACountFileIsWritten) {
  auto [pages, lines] = GetParam();
  diskWithLogs(static_cast<std::size_t>(pages) * kPage, lines);
  // At the first sort, leave room for the sorted values and half of what
  // the count file needs beyond the values it replaces.
  std::size_t values = (values_[0].size() + kPage - 1) / kPage * kPage;
  std::size_t extra = countFileOfChannelOne().size() - values_[0].size();
  Launch l = withFakeMsort(
      "if [ $CALL = 1 ]; then\n"
      "  free=$(( $(stat -f -c '%a*%S' .) ))\n"
      "  fallocate -l $(( free - " +
      std::to_string(values + extra / 2) +
      " )) ballast || exit 9\n"
      "fi\n"
      "exec \"$REAL_MSORT\" \"$@\"\n");
  RunResult r = runToEnd(l);
  expectOnlyDiskFullReports(r);
  EXPECT_THAT(r.console, HasSubstr("Kanal 1 \r\n\r\n" + report::kDiskFull));
  std::string counted = file("morvix.1");
  expectPrefix(counted, countFileOfChannelOne(), extra);
  EXPECT_GE(counted.size() + 4 * kPage, values + extra / 2);
  std::vector<std::string> sorted = splitCrLf(values_[0]);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(splitCrLf(file("morvix.msr")), sorted);
  for (int k = 2; k <= 10; ++k)
    expectPrefix(file("morvix." + std::to_string(k)), values_[k - 1], 511);
  EXPECT_FALSE(fileExists(logs() / "morvix.1s"));
  expectStartRecordOnly();
}

INSTANTIATE_TEST_SUITE_P(ValueFileSizes, CountFileDiskFullTest,
                         testing::Values(std::pair{1024, 20000}, std::pair{12288, 140000}));

// The real msort meets the full disk: while it writes the sorted values
// (morvix.msr) or a frequency file. It ends with status 6, and the run ends
// right after that sort with report 61, never counting a short file.
struct SortOnAFullDisk {
  const char* what;
  int call;  // the sort that meets it: 1 ascending, 2 descending, of channel 1
  const char* consoleBefore;
  const char* output;
};

class SortDiskFullTest : public DiskFullTest,
                         public testing::WithParamInterface<SortOnAFullDisk> {};

TEST_P(SortDiskFullTest, EndsTheRunAfterTheSort) {
  if (!msortEndsWith(6, {}, "/dev/full")) {
    GTEST_SKIP() << "needs msort's status 6 for a full disk (the exit statuses shared with "
                    "morvix-shell)";
  }
  const SortOnAFullDisk& c = GetParam();
  diskWithLogs(1024 * kPage, 20000);
  // Right before the chosen sort, a ballast leaves room for half of what
  // the sort writes: the values of channel 1, or as much again for counts.
  std::size_t half = values_[0].size() / 2;
  Launch l = withFakeMsort("if [ $CALL = " + std::to_string(c.call) +
                           " ]; then\n"
                           "  free=$(( $(stat -f -c '%a*%S' .) ))\n"
                           "  fallocate -l $(( free - " +
                           std::to_string(half) +
                           " )) ballast || exit 99\n"
                           "fi\n"
                           "exec \"$REAL_MSORT\" \"$@\"\n");
  RunResult r = runToEnd(l);
  expectOnlyDiskFullReports(r);
  EXPECT_THAT(r.console, HasSubstr(std::string(c.consoleBefore) + "\r\n" + report::kDiskFull));
  EXPECT_THAT(r.errors, HasSubstr("msort"));
  EXPECT_LT(file(c.output).size(), values_[0].size());
  EXPECT_THAT(r.console, ::testing::Not(HasSubstr("Kanal 2")));
  expectStartRecordOnly();
}

std::string sortCaseName(const testing::TestParamInfo<SortOnAFullDisk>& param) {
  return param.param.what;
}

INSTANTIATE_TEST_SUITE_P(
    SortedValuesAndFrequencyFile, SortDiskFullTest,
    testing::Values(SortOnAFullDisk{"SortedValues", 1, "Kanal 1 \r\n", "morvix.msr"},
                    SortOnAFullDisk{"FrequencyFile", 2,
                                    "Kanal 1 \r\nmit 20000  verschiedenen Eintraegen.\r\n",
                                    "morvix.1s"}),
    sortCaseName);

TEST_F(DiskFullTest, WhileTheRunLogIsAppended) {
  diskWithLogs(1024 * kPage, 300);
  // A run log that the Start record (32 bytes) fills to a whole page.
  std::string earlier(kPage - 32, 'x');
  log("morvix.log", earlier);
  // After the last sort no room is left, not even where the last count
  // file and the sorted values are about to be removed.
  Launch l = withFakeMsort(
      "\"$REAL_MSORT\" \"$@\" || exit $?\n"
      "if [ $CALL = 20 ]; then\n"
      "  : >morvix.msr; : >morvix.10\n"
      "  fallocate -l $(( $(stat -f -c '%a*%S' .) )) ballast || exit 9\n"
      "fi\n");
  RunResult r = runToEnd(l);
  expectOnlyDiskFullReports(r);
  EXPECT_EQ(countReports(r.console), 1u);
  EXPECT_THAT(r.console, HasSubstr("Kanal 10 \r\nmit 300  verschiedenen Eintraegen.\r\n\r\n" +
                                   report::kDiskFull));
  ASSERT_TRUE(oracle(dir_ / "source", dir_ / "expected"));
  EXPECT_THAT(differingFrequencyFiles(logs(), dir_ / "expected"), ::testing::IsEmpty());
  expectStartRecordOnly(earlier);
  EXPECT_FALSE(fileExists(logs() / "morvix.msr"));
  EXPECT_FALSE(fileExists(logs() / "morvix.10"));
}

}  // namespace
}  // namespace morvix::reliability
