// The record cutter: the ten values of a record line, the echo lines and
// the lines of the ten channel value files.
#include "records/cutter.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "basis/channels.h"
#include "basis/print.h"
#include "support/files.h"
#include "support/unit.h"

namespace morvix {
namespace {

using Values = std::array<std::string, kValueCount>;

// The 20 bytes every record line starts with.
const std::string kStamp = "abcdefghijklmnopqrs ";

// Copies the values into an array so that one comparison covers them together. value() counts from
// 1 and the array from 0, so value 4 lands in values[3].
Values valuesOf(const ValueRecord& record) {
  Values values;
  for (int k = 1; k <= kValueCount; ++k) values[k - 1] = std::string(record.value(k));
  return values;
}

// Fields are counted behind the 20th byte. Fields 1 to 3 become values 1 to 3, field 4 is dropped,
// field 5 is split into values 4 to 6, and fields 6 to 8 become values 7 to 9. What follows the
// eighth '|' is value 10, where a further '|' is plain text. Values of fields the line lacks are
// empty.
TEST(CutRecord, CutsTheTenValues) {
  struct Case {
    const char* name;
    std::string line;
    Values values;
  };
  // Field 5 gives its first word to value 4, the second to value 6 and the rest to value 5. A
  // blank ends even an empty word, so " five six seven" gives "", "five" and "six seven". Value 10
  // is trimmed of blanks and then loses its last byte: "  x  " becomes "x" and then nothing.
  const Case cases[] = {
      {"example 1",
       kStamp + "alpha | B-12 | - | skip |GET /a/b.htm  more words | 200 | 512|ok | done. |x ",
       {"alpha", "B-12", "-", "GET", "more words", "/a/b.htm", "200", "512", "ok", "done. |"}},
      {"example 2",
       "abcdefghijklmnopqrs|one|-|two words|four| five six seven|tail",
       {"one", "-", "two words", "", "six seven", "five", "tail", "", "", ""}},
      {"exactly five '|'",
       kStamp + "h|i|u|x|GET /u HTTP/1.0|  rest of it  ",
       {"h", "i", "u", "GET", "HTTP/1.0", "/u", "rest of it", "", "", ""}},
      {"nine '|'",
       kStamp + "1|2|3|4|5|6|7|8| t|a|il |",
       {"1", "2", "3", "5", "", "", "6", "7", "8", "t|a|il "}},
      {"tail of one byte",
       kStamp + "1|2|3|4|5|6|7|8|  x  ",
       {"1", "2", "3", "5", "", "", "6", "7", "8", ""}},
      {"tail of two bytes",
       kStamp + "1|2|3|4|5|6|7|8|xy",
       {"1", "2", "3", "5", "", "", "6", "7", "8", "x"}},
      {"empty tail",
       kStamp + "1|2|3|4|5|6|7|8|   ",
       {"1", "2", "3", "5", "", "", "6", "7", "8", ""}},
      {"pipe field 5 empty",
       kStamp + "1|2|3|4||6|7|8|tail!",
       {"1", "2", "3", "", "", "", "6", "7", "8", "tail"}},
      {"two blanks after the first word",
       kStamp + "1|2|3|4|GET  b c |6|7|8|t!",
       {"1", "2", "3", "GET", "b c", "", "6", "7", "8", "t"}},
      {"tab inside a word",
       kStamp + "1|2|3|4|GE\tT /u\t p|6|7|8|t!",
       {"1", "2", "3", "GE\tT", "p", "/u\t", "6", "7", "8", "t"}},
      {"tabs are not trimmed",
       kStamp + "\t1 |2|3|4|5|\t6\t|7|8|t!",
       {"\t1", "2", "3", "5", "", "", "\t6\t", "7", "8", "t"}},
      {"pipe field 5 of blanks only",
       kStamp + "1|2|3|4|  |6|7|8|t!",
       {"1", "2", "3", "", "", "", "6", "7", "8", "t"}},
      {"'|' in the stamp is no delimiter",
       "||||||||||||||||||| 1|2|3|4|5|6",
       {"1", "2", "3", "5", "", "", "6", "", "", ""}},
  };
  for (const Case& c : cases) {
    std::optional<ValueRecord> record = cutRecord(c.line);
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(record.has_value()) << c.name;
    EXPECT_EQ(valuesOf(*record), c.values) << c.name;
  }
}

// The third line has only four '|' behind its 20th byte. The fourth has eight, but with 17 bytes
// it ends before the work text would begin.
TEST(CutRecord, LinesWithoutFiveDelimitersYieldNothing) {
  const std::string cases[] = {
      "",
      "short line",
      "abcdefghijklmnopqrs a|b|c|d|e",
      "a|b|c|d|e|f|g|h|i",
      "|||||||||||||||||||||",  // 21 bytes: one '|' in the work text
      std::string(20, '|'),
  };
  for (const std::string& line : cases) EXPECT_FALSE(cutRecord(line).has_value()) << line;
}

class ProcessRecordLineTest : public test::RunStateTest {
 protected:
  void SetUp() override {
    test::RunStateTest::SetUp();
    for (int k = 1; k <= kValueCount; ++k) openOutput(fileOf(k), k);
  }
  static std::string fileOf(int k) { return "morvix." + std::to_string(k); }
  // Closes the channels first, because written lines can still sit in a buffer. No channel is open
  // after the first call, so use it only when all writing is done.
  std::string channelFile(int k) {
    closeAllChannels([](const RunError&) {});
    return test::readFile(fileOf(k));
  }
};

// Value 2 is echoed as Frag1 and value 3 as Frag2 unless the value is exactly "-", so "--" and an
// empty value do appear. The short line leaves no trace: five calls give four lines per file.
TEST_F(ProcessRecordLineTest, EchoesAndWritesOneLinePerChannel) {
  printText("A.QBL", false);
  processRecordLine(kStamp + "x|q1|-|skip|GET /a.htm rest|200|512|ok|tail|");
  processRecordLine("short line");
  processRecordLine(kStamp + "x| - |--|skip|GET /b.htm|200|512|ok|tail|");
  processRecordLine(kStamp + "x||-|skip|GET|200|512|ok|tail|");
  processRecordLine(kStamp + "y|-|-|skip|PUT|201|0|no|end |");
  EXPECT_EQ(consoleBytes(), "A.QBLFrag1: q1\r\nFrag2: --\r\nFrag1: \r\n");
  // An empty value still writes its line end, which keeps line n of the ten files on the same
  // record.
  const std::array<std::string, kValueCount> expected = {
      "x\r\nx\r\nx\r\ny\r\n",         "q1\r\n-\r\n\r\n-\r\n",
      "-\r\n--\r\n-\r\n-\r\n",        "GET\r\nGET\r\nGET\r\nPUT\r\n",
      "rest\r\n\r\n\r\n\r\n",         "/a.htm\r\n/b.htm\r\n\r\n\r\n",
      "200\r\n200\r\n200\r\n201\r\n", "512\r\n512\r\n512\r\n0\r\n",
      "ok\r\nok\r\nok\r\nno\r\n",     "tail\r\ntail\r\ntail\r\nend \r\n",
  };
  for (int k = 1; k <= kValueCount; ++k) EXPECT_EQ(channelFile(k), expected[k - 1]) << k;
}

// The 70 characters and the 11 of "Frag1: B-12" would make 81, so a line break comes first. In the
// test above, 5 and 9 characters share a line.
TEST_F(ProcessRecordLineTest, EchoLineFollowsTheFitRule) {
  printText(std::string(70, 'n'), false);
  processRecordLine(kStamp + "x|B-12|two words|s|GET|1|2|3|t|");
  EXPECT_EQ(consoleBytes(), std::string(70, 'n') + "\r\nFrag1: B-12\r\nFrag2: two words\r\n");
}

// The channels are written in ascending order: channel 6 already has its (empty) value when 7
// fails, and channel 8 never gets its "2".
TEST_F(ProcessRecordLineTest, MissingChannelEndsTheRunAfterTheEcho) {
  closeChannel(7);
  EXPECT_RUN_ERROR(52, [] { processRecordLine(kStamp + "x|v|-|s|GET|1|2|3|t|"); });
  EXPECT_EQ(consoleBytes(), "Frag1: v\r\n");
  EXPECT_EQ(channelFile(6), "\r\n");
  EXPECT_EQ(channelFile(8), "");
}

}  // namespace
}  // namespace morvix
