// Channels on real files: what the reader makes of the bytes, what output
// and append do to a file, and the errors of every operation.
#include "basis/channels.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "basis/print.h"
#include "platform/files.h"
#include "support/fault_files.h"
#include "support/files.h"
#include "support/unit.h"

namespace morvix {
namespace {

using namespace std::string_literals;
using test::readFile;
using test::writeFile;

// Drives the channel functions against real files and compares both the returned lines and the
// bytes left on disk, with failures expected as numbered run errors. Input goes from a file
// written by the test through openInput, atEnd and readLine to closeChannel. Output gathers in a
// 512-byte buffer that leaves for the file when a further byte arrives or the channel is closed,
// so many checks depend on exact byte counts. Tests that need a failing or counting disk install a
// file service with platform::setFiles before opening the channel. readAll is the shared reading
// loop, and it occupies channel 1 until it returns.
class ChannelsTest : public test::RunStateTest {
 protected:
  // Every line of the file, read as the program reads it; atEnd must say
  // -1 right after the last one.
  std::vector<Text> readAll(const std::string& name) {
    openInput(name, 1);
    std::vector<Text> lines;
    while (atEnd(1) == 0) lines.push_back(readLine(1));
    EXPECT_EQ(atEnd(1), -1);
    // Reading past the end must raise an error, not return an empty line, which would look the
    // same as a real empty line.
    EXPECT_RUN_ERROR(62, [] { readLine(1); });
    closeChannel(1);
    return lines;
  }
};

// A wrong split shows up as a different vector, so each case holds the raw bytes and the exact
// lines expected from them.
TEST_F(ChannelsTest, ReaderSplitsLinesAsTheProgramSeesThem) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Text> lines;
  };
  // With 511 bytes in front, the next byte is number 512, the last of the first block, and the one
  // after it opens the second. Pairs such as CR LF are split across two block reads this way.
  const std::string a511(511, 'a');
  const std::string b300(300, 'b');
  // Two spellings matter here. "\x1A" is closed before a following a to f, because a hex escape
  // would swallow those letters as more digits. The s suffix keeps embedded bytes 0, where a plain
  // literal would stop at the first one.
  const Case cases[] = {
      {"CR LF lines", "one\r\ntwo\r\n", {"one", "two"}},
      {"last line without line end", "one\r\ntwo", {"one", "two"}},
      {"empty file", "", {}},
      // clang-format off
      {"only an end mark", "\x1A" "abc\r\n", {}},
      {"one empty line", "\r\n", {""}},
      {"CR alone ends a line", "one\rtwo\r", {"one", "two"}},
      {"end mark after a line", "one\r\n\x1A", {"one"}},
      {"end mark inside a line", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
      {"LF-only file is one line", "a\nb\nc\n", {"a\nb\nc\n"}},
      {"CR CR LF gives an empty line", "a\r\r\nb", {"a", "", "b"}},
      {"LF CR inside a line", "a\n\rb\r\nc", {"a\n\rb", "c"}},
      {"LF LF CR inside a line", "a\n\n\rb\r\n", {"a\n\n\rb"}},
      {"bytes 0 dropped", "\0a\0b\0\r\n\0"s, {"ab", ""}},
      {"bytes from 0x80 kept", "\x80\xE1\xFF\r\n", {"\x80\xE1\xFF"}},
      {"300-byte line", b300 + "\r\n", {b300}},
      {"CR ends block 1, LF begins block 2", a511 + "\r\nb\r\n", {a511, "b"}},
      {"CR ends block 1, next line in block 2", a511 + "\rb", {a511, "b"}},
      {"LF ends block 1, CR begins block 2", a511 + "\n\rb\r\n", {a511 + "\n\rb"}},
      {"line across three blocks", std::string(1200, 'x') + "\r\ny", {std::string(1200, 'x'), "y"}},
      {"end mark in block 2", a511 + "\r\nbb\x1A" "cc", {a511, "bb"}},
      {"end mark first in block 2", std::string(512, 'q') + "\x1A" "rest", {std::string(512, 'q')}},
      // clang-format on
  };
  for (const Case& c : cases) {
    writeFile("in.txt", c.bytes);
    EXPECT_EQ(readAll("in.txt"), c.lines) << c.name;
  }
}

// Skipping the lines equal to the one just read must give the very lines
// the reader gives, wherever runs meet block ends and bytes with rules of
// their own.
TEST_F(ChannelsTest, SkippingEqualLinesGivesWhatTheReaderGives) {
  auto repeat = [](const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line;
    return s;
  };
  // The line lengths move the block ends around. With 3-byte lines, 512 leaves remainder 2, 1024
  // leaves 1 and 1536 leaves 0, so block ends fall after the CR, after the dash and between two
  // lines.
  const std::string cases[] = {
      repeat("-\r\n", 700) + "x\r\n" + repeat("-\r\n", 3),
      repeat("\r\n", 600) + "end",
      repeat("ab\r\n", 5) + "a\0b\r\n"s + repeat("ab\r\n", 5),
      // A line ends in LF only where a dropped 0 stood between LF and CR;
      // the same bytes then with the CR right after the LF are one line.
      "a\n\0\r"s + repeat("a\n\r\n", 3),
      // clang-format off
      repeat("v\r\n", 9) + "v\x1A" "v\r\nv\r\n",
      // clang-format on
      repeat("w\r", 300) + repeat("w\r\n", 300) + "w",
      repeat(std::string(100, 'u') + "\r\n", 30),
  };
  for (const std::string& bytes : cases) {
    writeFile("in.txt", bytes);
    // The plain reader supplies the expected lines, so this test checks agreement between the two
    // ways of reading and not the splitting rules themselves.
    std::vector<Text> expected = readAll("in.txt");
    openInput("in.txt", 1);
    std::vector<Text> got;
    while (atEnd(1) == 0) {
      got.push_back(readLine(1));
      // skipLinesEqualTo returns how many lines it passed over, and the loop puts that many copies
      // back. A result of 0 adds nothing, and the next line is then read normally.
      for (std::uint64_t n = skipLinesEqualTo(1, got.back()); n > 0; --n) got.push_back(got.back());
    }
    closeChannel(1);
    EXPECT_EQ(got, expected) << testing::PrintToString(bytes.substr(0, 40));
  }
}

TEST_F(ChannelsTest, LinesUpToTheTextLimit) {
  std::string longest(kMaxTextLength, 'L');
  writeFile("in.txt", longest + "\r\nnext\r\n");
  EXPECT_EQ(readAll("in.txt"), (std::vector<Text>{longest, "next"}));

  // One byte over the limit is an error of its own, number 5; the line is not cut to fit.
  writeFile("in.txt", longest + "L\r\n");
  openInput("in.txt", 2);
  EXPECT_RUN_ERROR(5, [] { readLine(2); });
  // Bytes 0 do not count toward the limit.
  writeFile("in.txt", longest + "\0\0"s);
  closeChannel(2);
  EXPECT_EQ(readAll("in.txt"), (std::vector<Text>{longest}));
}

TEST_F(ChannelsTest, OutputEmptiesTheFileAtTheFirstWriteOut) {
  writeFile("out.txt", std::string(1000, 'o'));
  openOutput("out.txt", 1);
  // Opening and closing without a single print still empties the old file, so the emptying cannot
  // depend on there being output.
  closeChannel(1);
  EXPECT_EQ(readFile("out.txt"), "");

  writeFile("out.txt", std::string(1000, 'o'));
  openOutput("out.txt", 1);
  printText(1, "123456789", false);
  // After selectOutput the printText without a channel number goes to channel 1 too, so both forms
  // fill the same buffer and their order is kept.
  selectOutput(1);
  printText("0", false);
  // Only 10 bytes are waiting at this point, far below a full buffer, so the old 1000 bytes are
  // still on disk.
  EXPECT_EQ(readFile("out.txt").size(), 1000u) << "nothing is cut before the first write-out";
  closeChannel(1);
  EXPECT_EQ(readFile("out.txt"), "1234567890");

  test::FaultFiles counted;
  platform::setFiles(&counted);
  writeFile("out.txt", std::string(1000, 'o'));
  openOutput("out.txt", 1);
  printText(1, std::string(512, 'w'), false);
  EXPECT_EQ(counted.calls(test::CallKind::kWrite), 0) << "a full buffer waits for the next byte";
  // 512 + 88 makes 600 bytes: the 513th pushes out the first block and 88 stay behind. The close
  // then writes those 88 with the CR LF, giving 602 bytes in the file.
  printText(1, std::string(88, 'w'), false);
  EXPECT_EQ(counted.calls(test::CallKind::kWrite), 1) << "the first block is out";
  printText(1, "", true);
  closeChannel(1);
  EXPECT_EQ(readFile("out.txt"), std::string(600, 'w') + "\r\n");
}

// A large old file is emptied in the background while the new content
// gathers; whoever looks at the file meanwhile (a command, a reader of the
// same file, the close) must find only the new content.
TEST_F(ChannelsTest, LargeOldContentGoesWhateverLooksAtTheFileFirst) {
  // The old content is 3 MiB, longer than anything written below, so an incomplete emptying would
  // leave a tail of o bytes that the comparisons notice.
  const std::string old(3 << 20, 'o');
  const std::string line(510, 'n');  // with CR LF one buffer
  const std::string block = line + "\r\n";
  auto writeLines = [&](int n) {
    for (int i = 0; i < n; ++i) printText(1, line, true);
  };

  writeFile("out.txt", old);
  openOutput("out.txt", 1);
  // Three lines are 1536 bytes. Two blocks leave during printing, and the third is still waiting
  // when the close has to finish both the emptying and the writing.
  writeLines(3);
  closeChannel(1);
  EXPECT_EQ(readFile("out.txt"), block + block + block) << "closed";

  writeFile("out.txt", old);
  openOutput("out.txt", 1);
  writeLines(1200);  // more than the old content's first block
  closeChannel(1);
  EXPECT_EQ(readFile("out.txt").size(), 1200 * block.size()) << "beyond one block";

  writeFile("out.txt", old);
  openOutput("out.txt", 1);
  writeLines(2);  // the first buffer is out: the emptying has begun
  platform::flushFileCaches();
  // The second line fills the buffer exactly and therefore still waits. Only the first block is
  // visible, and flushFileCaches does not push out the channel's own buffer.
  EXPECT_EQ(readFile("out.txt"), block) << "as a command sees it";
  writeLines(1);
  // The third line has just sent the second block out, so the reader finds two lines and then the
  // end, while the third line is still in channel 1's buffer.
  openInput("out.txt", 2);
  EXPECT_EQ(readLine(2), line) << "as a reader sees it";
  EXPECT_EQ(readLine(2), line);
  EXPECT_EQ(atEnd(2), -1);
  closeChannel(2);
  closeChannel(1);
  EXPECT_EQ(readFile("out.txt"), block + block + block);
}

// The 256 values include 0, CR, LF and the end mark 1A, which have special meaning when read.
// Writing must treat them as ordinary bytes.
TEST_F(ChannelsTest, EveryByteIsWrittenUnchanged) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  openOutput("out.txt", 9);
  printText(9, all, true);
  closeChannel(9);
  EXPECT_EQ(readFile("out.txt"), all + "\r\n");
}

TEST_F(ChannelsTest, AppendWritesBehindTheContentOrFromTheEndMark) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // once "XY" was appended
  };
  // The mark is byte 20 of 200 once 180 more are added. The last 128 bytes begin at byte 73, so
  // the mark is not found and the text goes to the very end.
  std::string twenty = std::string(19, 'a') + "\x1A";
  // Appending overwrites from the mark and cuts nothing off. In "abc", mark, "defgh" the X
  // replaces the mark and the Y replaces the d, so "efgh" survives behind them.
  const Case cases[] = {
      {"missing file", "", "XY"},
      {"no end mark", "abc\r\n", "abc\r\nXY"},
      {"ends with an end mark", "abc\x1A", "abcXY"},
      // clang-format off
      {"bytes behind the mark stay", "abc\x1A" "defgh", "abcXYefgh"},
      {"first of two marks", "ab\x1A" "c\x1A", "abXY\x1A"},
      {"mark outside the last 128 bytes", twenty + std::string(180, 'b'),
       twenty + std::string(180, 'b') + "XY"},
  };
  writeFile("log.txt", "abc\x1A" "def");
  openAppend("log.txt", 36);
  closeChannel(36);
  EXPECT_EQ(readFile("log.txt"), "abc\x1A" "def") << "nothing written, nothing cut";
  // clang-format on

  for (const Case& c : cases) {
    // An empty "before" stands for a file that does not exist, so the one left by the previous
    // case has to be removed.
    if (c.before.empty()) {
      ::unlink("log.txt");
    } else {
      writeFile("log.txt", c.before);
    }
    openAppend("log.txt", 36);
    printText(36, "XY", false);
    closeChannel(36);
    EXPECT_EQ(readFile("log.txt"), c.after) << c.name;
  }
}

TEST_F(ChannelsTest, OpenErrors) {
  writeFile("here.txt", "x\r\n");
  // Channels 5 and 6 stay open throughout: one gives a number in use for reading, the other a
  // number in use for writing, and both give file names that are already open.
  openInput("here.txt", 5);
  openOutput("MORVIX.1", 6);
  using Open = void (*)(std::string_view, int, SourcePlace);
  struct Mode {
    const char* name;
    Open open;
  };
  // A function pointer carries no default arguments, which is why the calls through this table
  // pass SourcePlace() themselves.
  const Mode modes[] = {{"input", openInput}, {"output", openOutput}, {"append", openAppend}};
  for (const Mode& m : modes) {
    EXPECT_RUN_ERROR(52, [&] { m.open("", 1, SourcePlace()); }) << m.name;
    // 0 and 256 lie just outside the channel numbers 1 to 255.
    EXPECT_RUN_ERROR(52, [&] { m.open("other.txt", 0, SourcePlace()); }) << m.name;
    EXPECT_RUN_ERROR(52, [&] { m.open("other.txt", 256, SourcePlace()); }) << m.name;
    EXPECT_RUN_ERROR(55, [&] { m.open("here.txt", 5, SourcePlace()); }) << m.name;
    EXPECT_RUN_ERROR(55, [&] { m.open("other.txt", 6, SourcePlace()); }) << m.name;
    EXPECT_RUN_ERROR(76, [&] { m.open("nodir/x.txt", 1, SourcePlace()); }) << m.name;
    EXPECT_RUN_ERROR(64, [&] { m.open("a*b.txt", 1, SourcePlace()); }) << m.name;
    EXPECT_RUN_ERROR(64, [&] { m.open("a|b.txt", 1, SourcePlace()); }) << m.name;
  }
  EXPECT_RUN_ERROR(53, [] { openInput("missing.txt", 1); });
  // The file was opened as MORVIX.1, so these refusals show that open files are matched without
  // regard to upper and lower case.
  EXPECT_RUN_ERROR(55, [] { openOutput("morvix.1", 1); });
  EXPECT_RUN_ERROR(55, [] { openAppend("Morvix.1", 1); });
  EXPECT_RUN_ERROR(55, [] { openOutput("HERE.TXT", 1); });
  // Several readers of one file are fine.
  openInput("HERE.txt", 7);
  // Each reader keeps its own position: reading the line on channel 7 does not use it up for
  // channel 5.
  EXPECT_EQ(readLine(7), "x");
  EXPECT_EQ(readLine(5), "x");
  EXPECT_FALSE(test::fileExists("other.txt")) << "a refused open creates nothing";
}

TEST_F(ChannelsTest, ReadOnlyFileRefusesOutputAndAppend) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every file";
  writeFile("ro.txt", "keep\r\n");
  ::chmod("ro.txt", 0444);
  EXPECT_RUN_ERROR(75, [] { openOutput("ro.txt", 1); });
  EXPECT_RUN_ERROR(75, [] { openAppend("ro.txt", 1); });
  EXPECT_EQ(readFile("ro.txt"), "keep\r\n");
}

TEST_F(ChannelsTest, RefusedOpensGiveTheirErrorNumbers) {
  using platform::OpenMode;
  writeFile("old.txt", "old\r\n");
  using Open = void (*)(std::string_view, int, SourcePlace);
  struct Case {
    const char* name;
    Open open;
    const char* file;
    OpenMode failing;
    int error;
    int number;
  };
  // The error number depends on the operation as well as on the system error. EMFILE, for example,
  // becomes 53 for input, 67 for output and 75 for append.
  const Case cases[] = {
      {"input, no handle left", openInput, "old.txt", OpenMode::kRead, EMFILE, 53},
      {"input, access denied", openInput, "old.txt", OpenMode::kRead, EACCES, 75},
      {"input, locked", openInput, "old.txt", OpenMode::kRead, EAGAIN, 70},
      {"output, read-only file", openOutput, "old.txt", OpenMode::kWrite, EACCES, 75},
      {"output, write-protected", openOutput, "old.txt", OpenMode::kWrite, EROFS, 70},
      {"output, no handle left", openOutput, "old.txt", OpenMode::kWrite, EMFILE, 67},
      {"output, directory full", openOutput, "new.txt", OpenMode::kCreate, ENOSPC, 67},
      {"output, creation denied", openOutput, "new.txt", OpenMode::kCreate, EACCES, 75},
      {"append, no handle left", openAppend, "old.txt", OpenMode::kReadWrite, EMFILE, 75},
      {"append, write-only file", openAppend, "old.txt", OpenMode::kReadWrite, EACCES, 75},
      {"append, directory full", openAppend, "new.txt", OpenMode::kCreate, EDQUOT, 67},
  };
  for (const Case& c : cases) {
    // The fault is tied to one open mode, so opens in another mode still reach the real file. The
    // "new.txt" cases rely on this: the file is missing, and the failure belongs to its creation.
    test::FaultFiles files({.kind = test::CallKind::kOpen,
                            .error = c.error,
                            .fromThenOn = true,
                            .openMode = c.failing});
    platform::setFiles(&files);
    EXPECT_RUN_ERROR(c.number, [&] { c.open(c.file, 2, SourcePlace()); }) << c.name;
    // The service is a local of this loop pass, so it must be taken out before it is destroyed.
    // The reopening below also needs working opens.
    platform::setFiles(nullptr);
    openInput("old.txt", 2);  // the number is still free
    closeChannel(2);
  }
  EXPECT_EQ(readFile("old.txt"), "old\r\n");
  EXPECT_FALSE(test::fileExists("new.txt"));
}

TEST_F(ChannelsTest, FailedTruncationGivesTheChannelUp) {
  writeFile("out.txt", std::string(100, 'o'));
  test::FaultFiles files({.kind = test::CallKind::kTruncate, .error = EIO, .fromThenOn = true});
  platform::setFiles(&files);
  openOutput("out.txt", 1);
  printText(1, "new", true);
  // The print only filled the buffer, so the failed truncation surfaces at the close, as 25.
  EXPECT_RUN_ERROR(25, [] { closeChannel(1); });
  // Ending the run must not write the line over the old content after all.
  std::vector<int> failures;
  closeAllChannels([&](const RunError& e) { failures.push_back(e.number); });
  // An empty list means the failed close had already given the channel up, leaving nothing for
  // closeAllChannels to try again.
  EXPECT_TRUE(failures.empty());
  platform::setFiles(nullptr);
  EXPECT_EQ(readFile("out.txt"), std::string(100, 'o'));
}

TEST_F(ChannelsTest, ModeErrors) {
  writeFile("in.txt", "only\r\n");
  openInput("in.txt", 1);
  openOutput("out.txt", 2);
  openAppend("app.txt", 3);
  // Asking for the end on a channel not open for input gives 54, while reading from one gives 62,
  // the same number as reading past the end. A number with no open channel gives 52 for both.
  EXPECT_RUN_ERROR(54, [] { atEnd(2); });
  EXPECT_RUN_ERROR(54, [] { atEnd(3); });
  EXPECT_RUN_ERROR(62, [] { readLine(2); });
  EXPECT_RUN_ERROR(62, [] { readLine(3); });
  EXPECT_RUN_ERROR(52, [] { readLine(4); });
  EXPECT_RUN_ERROR(52, [] { atEnd(4); });
  EXPECT_RUN_ERROR(52, [] { atEnd(0); });
  EXPECT_EQ(readLine(1), "only");
  EXPECT_RUN_ERROR(62, [] { readLine(1); });
  // The repeated read shows that the error changes nothing: the channel stays open at its end and
  // answers the same way again.
  EXPECT_RUN_ERROR(62, [] { readLine(1); });
  EXPECT_EQ(atEnd(1), -1);
}

TEST_F(ChannelsTest, EndFlagStaysSetWhenTheFileGrows) {
  writeFile("in.txt", "a\r\n");
  openInput("in.txt", 1);
  EXPECT_EQ(readLine(1), "a");
  EXPECT_EQ(atEnd(1), -1);
  // The file grows by a line while the channel is open. Having once reported the end, the channel
  // must not pick up the new line.
  writeFile("in.txt", "a\r\nb\r\n");
  EXPECT_EQ(atEnd(1), -1);
  EXPECT_RUN_ERROR(62, [] { readLine(1); });
}

TEST_F(ChannelsTest, CloseIsHarmlessTwiceAndFreesTheNumber) {
  openOutput("out.txt", 255);
  printText(255, "x", true);
  closeChannel(255);
  closeChannel(255);
  // Closing ignores numbers outside the valid range, whereas opening with such a number raises 52.
  closeChannel(0);
  closeChannel(1000);
  EXPECT_FALSE(isFileOpen("anything"));
  openInput("out.txt", 255);
  EXPECT_EQ(readLine(255), "x");
}

TEST_F(ChannelsTest, FullDiskClosesTheChannelAndKeepsWhatWasWritten) {
  // The first write succeeds, and from the second on the disk is full.
  test::FaultFiles disk(
      {.kind = test::CallKind::kWrite, .nth = 2, .error = ENOSPC, .fromThenOn = true});
  platform::setFiles(&disk);
  openOutput("out.txt", 1);
  printText(1, std::string(512, 'k'), false);
  selectOutput(1);
  // The 513th byte sends the first block out; the second block fails at
  // closing.
  printText("more", true);
  // "more" and its CR LF, 6 bytes, were waiting, so their write happens inside the close and the
  // error comes from there.
  EXPECT_RUN_ERROR(61, [] { closeChannel(1); });
  EXPECT_RUN_ERROR(52, [] { checkOutputChannel(1); }) << "the channel is given up";
  platform::setFiles(nullptr);
  EXPECT_EQ(readFile("out.txt"), std::string(512, 'k'));
}

// Bytes handed over with writeToChannelAfter, which writes buffers out from
// the caller's bytes, against the same pieces through writeToChannel: the
// same bytes waiting after every piece, the same write-outs and count of
// them, the same file, and a full disk at the same write, also one that
// takes part of a buffer in the middle of a run of them.
TEST_F(ChannelsTest, WritingOutFromTheCallersBytesGivesWhatWriteToChannelGives) {
  std::string all;
  // The letters repeat every 26 bytes and 512 is no multiple of 26, so a buffer taken from the
  // wrong place differs from the right one.
  for (int i = 0; i < 5000; ++i) all.push_back(static_cast<char>('a' + i * 7 % 26));
  const std::string_view bytes = all;
  struct Case {
    std::vector<std::size_t> ends;  // where each piece ends
    int fullAt;                     // the write at which the disk is full, 0 for none
    long shortBy = -1;              // the bytes that write takes, -1 for none
  };
  // The piece from 100 to 4000 needs (4000 - 1) / 512 = 7 write-outs. A disk full at write 2, 3 or
  // 4 therefore fails in the middle of that single call.
  const Case cases[] = {
      {{100, 613, 1125, 1637, 5000}, 0},         // each piece one byte past a buffer
      {{512, 1024, 1025, 1536, 3001, 5000}, 0},  // pieces that fill a buffer exactly
      {{700, 4000, 4001, 4001, 4700}, 0},        // several buffers at once, an empty piece
      {{100, 613, 1125, 4000, 5000}, 3},
      {{100, 4000, 5000}, 2},
      {{100, 4000, 5000}, 4, 300},  // a buffer taken in part: the rest fails
      {{100, 4000, 5000}, 3, 0},
  };
  struct Outcome {
    std::vector<int> waiting;
    int error = 0;
    int writes = 0;
    std::uint64_t writeOuts = 0;
    std::string file;
    // The defaulted comparison covers every field, so a difference in waiting bytes, error, counts
    // or file content fails the case.
    bool operator==(const Outcome&) const = default;
  };
  for (const Case& c : cases) {
    Outcome outcomes[2];
    for (int after = 0; after < 2; ++after) {
      test::FaultFiles files;
      if (c.fullAt > 0) {
        files.add({.kind = test::CallKind::kWrite,
                   .nth = c.fullAt,
                   .fromThenOn = true,
                   .shortBy = c.shortBy});
      }
      platform::setFiles(&files);
      Outcome& out = outcomes[after];
      const std::uint64_t before = writeOutCount();
      try {
        openOutput("out.txt", 1);
        std::size_t at = 0;
        for (std::size_t end : c.ends) {
          // The first piece has no bytes in front of it, so both passes start with writeToChannel.
          if (after && at > 0) {
            // The view runs from the very first byte, and "at" tells how many of its bytes were
            // handed over earlier. The other branch passes just the new piece.
            writeToChannelAfter(1, bytes.substr(0, end), at);
          } else {
            writeToChannel(1, bytes.substr(at, end - at));
          }
          out.waiting.push_back(waitingOutput(1));
          at = end;
        }
        closeChannel(1);
      } catch (const RunError& e) {
        out.error = e.number;
      }
      // The count is taken before the cleanup below, so write-outs made by closeAllChannels cannot
      // enter it.
      out.writeOuts = writeOutCount() - before;
      closeAllChannels([](const RunError&) {});
      platform::setFiles(nullptr);
      out.writes = files.calls(test::CallKind::kWrite);
      out.file = readFile("out.txt");
    }
    SCOPED_TRACE("pieces ending at " + std::to_string(c.ends.front()) + ".., full at " +
                 std::to_string(c.fullAt));
    EXPECT_EQ(outcomes[1], outcomes[0]);
    EXPECT_EQ(outcomes[0].error, c.fullAt > 0 ? 61 : 0);
  }
}

// A file service whose every third write takes only its first 100 bytes, as
// the kernel may: the channel writes the rest, and a run of buffers goes on
// behind it with the same writes as one buffer at a time.
TEST_F(ChannelsTest, BufferTakenInPartIsFinishedAndTheRunGoesOn) {
  // Forwards every call to the system's files and changes only how much a write takes, keeping the
  // requested sizes so the two ways of writing can be compared.
  class PartialWrites final : public platform::FileService {
   public:
    using SysResult = platform::SysResult;
    SysResult write(int handle, const void* buffer, std::size_t count) override {
      // The size is noted before it is cut. When a third write asks for 512 and 100 are taken, 412
      // are left for a later call, and that request appears in the list as well.
      sizes.push_back(count);
      if (sizes.size() % 3 == 0 && count > 100) count = 100;
      return real().write(handle, buffer, count);
    }
    SysResult open(const std::string& path, platform::OpenMode mode) override {
      return real().open(path, mode);
    }
    SysResult read(int handle, void* buffer, std::size_t count) override {
      return real().read(handle, buffer, count);
    }
    SysResult readAt(int handle, void* buffer, std::size_t count, std::int64_t offset) override {
      return real().readAt(handle, buffer, count, offset);
    }
    SysResult seek(int handle, std::int64_t offset) override { return real().seek(handle, offset); }
    SysResult size(int handle) override { return real().size(handle); }
    SysResult truncate(int handle, std::int64_t length) override {
      return real().truncate(handle, length);
    }
    SysResult close(int handle) override { return real().close(handle); }
    SysResult remove(const std::string& path) override { return real().remove(path); }
    bool mayWrite(const std::string& path) override { return real().mayWrite(path); }
    bool isDirectory(const std::string& path) override { return real().isDirectory(path); }
    std::vector<std::size_t> sizes;

   private:
    // Goes straight to the system service, since the installed one is this very object and would
    // call itself.
    static platform::FileService& real() { return platform::systemFiles(); }
  };
  std::string all;
  for (int i = 0; i < 6000; ++i) all.push_back(static_cast<char>('a' + i * 11 % 26));
  std::vector<std::size_t> sizes[2];
  for (int after = 0; after < 2; ++after) {
    PartialWrites files;
    platform::setFiles(&files);
    openOutput("out.txt", 1);
    writeToChannel(1, std::string_view(all).substr(0, 600));
    // The 600 bytes have already sent one block out and left 88 waiting. Counting starts here so
    // that only the part under comparison is measured.
    const std::uint64_t before = writeOutCount();
    if (after) {
      writeToChannelAfter(1, all, 600);
    } else {
      for (std::size_t at = 600; at < all.size(); at += 512) {
        writeToChannel(1, std::string_view(all).substr(at, 512));
      }
    }
    // 6000 bytes give (6000 - 1) / 512 = 11 write-outs, less the one made before counting began,
    // so 10. The extra calls that finish a partly taken buffer do not count, and the last 368
    // bytes wait for the close.
    EXPECT_EQ(writeOutCount() - before, (all.size() - 1) / 512 - 1);
    closeChannel(1);
    platform::setFiles(nullptr);
    EXPECT_EQ(readFile("out.txt"), all);
    sizes[after] = files.sizes;
  }
  EXPECT_EQ(sizes[1], sizes[0]);
}

TEST_F(ChannelsTest, FullDiskWhileWritingALine) {
  test::FaultFiles disk({.kind = test::CallKind::kWrite, .error = EDQUOT, .fromThenOn = true});
  platform::setFiles(&disk);
  openOutput("out.txt", 3);
  // 600 bytes exceed the buffer, so the failing write happens during the print itself and the
  // error does not wait for the close.
  EXPECT_RUN_ERROR(61, [] { printText(3, std::string(600, 'z'), true); });
  EXPECT_RUN_ERROR(52, [] { checkOutputChannel(3); });
}

TEST_F(ChannelsTest, FailingCloseRemovesTheEntryAllTheSame) {
  test::FaultFiles disk({.kind = test::CallKind::kClose, .error = EIO, .fromThenOn = true});
  platform::setFiles(&disk);
  openOutput("out.txt", 4);
  printText(4, "line", true);
  // The waiting line is written before the file is closed. The error 25 thus comes from the close
  // alone, and the content checked below is complete.
  EXPECT_RUN_ERROR(25, [] { closeChannel(4); });
  EXPECT_RUN_ERROR(52, [] { checkOutputChannel(4); });
  platform::setFiles(nullptr);
  EXPECT_EQ(readFile("out.txt"), "line\r\n");
}

TEST_F(ChannelsTest, CloseAllChannelsGoesOnAfterAFailure) {
  test::FaultFiles disk;
  platform::setFiles(&disk);
  openOutput("a.txt", 1);
  openOutput("b.txt", 2);
  printText(1, "first", true);
  printText(2, "second", true);
  // The fault is added only now, with both lines still in their buffers, so each channel meets the
  // full disk when it is closed.
  disk.add({.kind = test::CallKind::kWrite, .error = ENOSPC, .fromThenOn = true});
  std::vector<int> failures;
  closeAllChannels([&](const RunError& e) { failures.push_back(e.number); });
  // Each failure reaches the callback separately, so an error on the first channel does not keep
  // the second from being closed.
  EXPECT_EQ(failures, (std::vector<int>{61, 61}));
  EXPECT_RUN_ERROR(52, [] { checkOutputChannel(1); });
  EXPECT_RUN_ERROR(52, [] { checkOutputChannel(2); });
}

}  // namespace
}  // namespace morvix

namespace morvix {
namespace {

// A work file is never read through a symbolic link; a log may be one.
TEST_F(ChannelsTest, WorkFilesAreNotReadThroughALink) {
  writeFile("elsewhere", "a line\r\n");
  // The link's target is an ordinary readable file, so the refusal comes from the name being a
  // link. The mixed spellings show that case does not matter.
  for (const char* name : {"morvix.msr", "MORVIX.TMP", "morvix.3", "Morvix.10S", "morvix.log"}) {
    ASSERT_EQ(::symlink("elsewhere", name), 0) << name;
    EXPECT_RUN_ERROR(75, [&] { openInput(name, 2); }) << name;
    ::unlink(name);
  }
  // Near misses of the names above, such as "morvix.11" and "morvix.tmpx", must still open through
  // a link, so the name test has to match exactly and not by prefix.
  for (const char* name : {"A.QBL", "morvix.11", "morvix.tmpx", "morvix"}) {
    ASSERT_EQ(::symlink("elsewhere", name), 0) << name;
    openInput(name, 2);
    EXPECT_EQ(readLine(2), "a line") << name;
    closeChannel(2);
  }
}

}  // namespace
}  // namespace morvix
