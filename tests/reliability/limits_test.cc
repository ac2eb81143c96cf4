// Too few file handles: the run ends with the report of the open that is
// refused, whichever it is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "reliability.h"

namespace morvix::reliability {
namespace {

using ::testing::HasSubstr;

class LimitsTest : public RunDirTest {};

struct HandleLimit {
  rlim_t handles;
  std::string text;  // empty: the run is complete
  const char* consoleBefore;
  int channelFiles;  // how many of morvix.1 to morvix.10 exist
};

// The program holds standard input, output and error, the lock on the
// directory, and at most eleven channels: the ten channel value files and
// the log being read.
TEST_F(LimitsTest, TooFewFileHandles) {
  const HandleLimit cases[] = {
      {4, report::kNotFound, "Siehe auch https://morvix.example.org/doku/\r\n\r\n",
       0},                                                    // file list
      {5, report::kTooManyFiles, "Dateien: 2 \r\n\r\n", 1},   // morvix.2
      {13, report::kTooManyFiles, "Dateien: 2 \r\n\r\n", 9},  // morvix.10
      {14, report::kNotFound, "Dateien: 2 \r\n\r\n", 10},     // the first log
      {15, "", "B.QBLFrag1: i3\r\nFrag2: u3\r\n (2).\r\n", 0},
  };
  for (const HandleLimit& c : cases) {
    SCOPED_TRACE(c.handles);
    threeValueLogs();
    Launch l = launch();
    rlim_t handles = c.handles;
    l.inChild = [handles] {
      struct rlimit limit {
        handles, handles
      };
      return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    };
    RunResult r = runToEnd(l);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_THAT(r.console, HasSubstr(c.consoleBefore + c.text));
    if (c.text.empty()) {
      EXPECT_EQ(countReports(r.console), 0u) << r.console;
      EXPECT_EQ(file("morvix.1s"), "1 h3\r\n1 h2\r\n1 h1\r\n");
    } else {
      EXPECT_TRUE(endsWithReport(r.console, c.text)) << r.console;
      int files = 0;
      for (int k = 1; k <= 10; ++k) files += fileExists(logs() / ("morvix." + std::to_string(k)));
      EXPECT_EQ(files, c.channelFiles);
    }
    fs::remove_all(logs());
    fs::create_directory(logs());
  }
}

}  // namespace
}  // namespace morvix::reliability
