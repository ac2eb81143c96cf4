// The counting pass in chunks on several threads, against the line-by-line
// pass: the same count file, console and failure for files cut into chunks
// at every kind of place, for bytes the chunked pass leaves to the
// line-by-line one, for a full disk at every write of a whole run, and whole
// lines when an interrupt ends a run.
#include "frequency/chunked_count.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "basis/channels.h"
#include "frequency/counter.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "run/run_main.h"
#include "support/failure_report.h"
#include "support/fault_files.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/run_dir.h"
#include "support/unit.h"

namespace morvix {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::CallKind;
using test::crLfLines;
using test::Fault;
using test::FaultFiles;
using test::readFile;
using test::writeFile;

constexpr ChunkedCountSettings kLineByLine{0, 1, 1};

ChunkedCountSettings chunked(std::size_t chunkBytes, int threads) {
  return ChunkedCountSettings{1, chunkBytes, threads};
}

// Puts the machine's settings back after each test.
class ChunkedSettingsTest : public test::RunStateTest {
 protected:
  void TearDown() override {
    setChunkedCountSettings(ChunkedCountSettings{});
    test::RunStateTest::TearDown();
  }
};

struct PassOutcome {
  std::string countFile;
  std::string console;
  float distinct = 0;
  std::optional<RunError> error;
  int channelReads = 0;  // reads of the sorted file through its channel
};

class ChunkedCountTest : public ChunkedSettingsTest {
 protected:
  PassOutcome count(const std::string& sorted, int width, const ChunkedCountSettings& settings) {
    restartRun();
    setChunkedCountSettings(settings);
    writeFile("morvix.msr", sorted);
    FaultFiles counting;
    platform::setFiles(&counting);
    PassOutcome outcome;
    openInput("morvix.msr", 3);
    openOutput("morvix.3", 19);
    try {
      outcome.distinct = countRuns(3, 19, width);
    } catch (const RunError& error) {
      outcome.error = error;
    }
    outcome.channelReads = counting.calls(CallKind::kRead);
    closeAllChannels([](const RunError&) {});
    platform::setFiles(nullptr);
    outcome.countFile = readFile("morvix.3");
    outcome.console = consoleBytes();
    return outcome;
  }

  // Counts `sorted` in chunks of every size in `chunkSizes` on two and on
  // three threads, and expects what the line-by-line pass gives.
  void expectSameAsLineByLine(const std::string& name, const std::string& sorted,
                              bool chunkedReadsAll, std::vector<std::size_t> chunkSizes) {
    SCOPED_TRACE(name);
    PassOutcome expected = count(sorted, 3, kLineByLine);
    ASSERT_GT(expected.channelReads, 0);
    for (std::size_t chunkBytes : chunkSizes) {
      for (int threads : {2, 3}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunkBytes) + " bytes, " +
                     std::to_string(threads) + " threads");
        PassOutcome got = count(sorted, 3, chunked(chunkBytes, threads));
        EXPECT_EQ(got.countFile, expected.countFile);
        EXPECT_EQ(got.console, expected.console);
        EXPECT_EQ(got.distinct, expected.distinct);
        ASSERT_EQ(got.error.has_value(), expected.error.has_value());
        if (expected.error) {
          EXPECT_EQ(got.error->number, expected.error->number);
          EXPECT_EQ(got.error->location, expected.error->location);
        }
        // A plain file is read by the workers alone, so the comparison is
        // with the chunked pass indeed.
        if (chunkedReadsAll) {
          EXPECT_EQ(got.channelReads, 0);
        }
      }
    }
  }
};

const std::vector<std::size_t> kChunkSizes = {1, 3, 4, 8, 13, 64, 4096};

TEST_F(ChunkedCountTest, ChunkBoundariesAnywhereGiveTheSameCountLines) {
  const std::string sentinel = " 356 64265 65 u75u75u 75u6758 572 1 7246767 4";
  std::string manyValues;
  for (int i = 0; i < 400; ++i) {
    char value[16];
    std::snprintf(value, sizeof value, "v%04d", i);
    manyValues += crLfLines(value, 1 + (i * 7) % 5);
  }
  // Runs of every length up to 300 lines, and runs that end part way into
  // as many lines again as they had.
  std::string runLengths;
  for (int n = 1; n <= 300; n += 1 + n / 8) runLengths += crLfLines("r" + std::to_string(n), n);
  std::string endedInside;
  for (int n : {2, 3, 5, 9, 17, 33}) {
    endedInside +=
        crLfLines("e", n) + crLfLines("e", n / 2) + crLfLines("ee", 1) + crLfLines("e", 1);
  }
  struct Case {
    const char* name;
    std::string sorted;
  };
  const Case cases[] = {
      {"a run crossing one boundary", crLfLines("a", 5) + crLfLines("b", 5)},
      {"a run crossing many chunks", crLfLines("x", 500) + crLfLines("y", 1)},
      {"a file of one value", crLfLines("v", 300)},
      {"one line", "v\r\n"},
      {"one line without line end", "v"},
      {"boundaries at line ends", crLfLines("aa", 3) + crLfLines("ab", 3) + crLfLines("ac", 1)},
      {"empty values", crLfLines("", 3) + crLfLines("a", 2) + crLfLines("b", 1)},
      {"last line without line end", crLfLines("a", 3) + "b"},
      {"last run without line end", crLfLines("a", 3) + "a"},
      {"a line longer than a chunk",
       crLfLines("a", 2) + crLfLines(std::string(100, 'm'), 3) + "z\r\n"},
      {"first lines equal to the sentinel", crLfLines(sentinel, 2) + crLfLines("z", 1)},
      {"bytes below 26 that are plain", crLfLines("a\tb", 2) + crLfLines("a\x01", 3)},
      {"many distinct values", manyValues},
      {"runs of many lengths", runLengths},
      {"runs ended by a line that starts with the value", endedInside},
  };
  for (const Case& c : cases) expectSameAsLineByLine(c.name, c.sorted, true, kChunkSizes);
}

// Bytes with rules of their own, and lines too long: the chunked pass hands
// the rest over, and the line-by-line pass meets them as it always does.
TEST_F(ChunkedCountTest, BytesWithRulesOfTheirOwnGoOnLineByLine) {
  struct Case {
    const char* name;
    std::string sorted;
  };
  const Case cases[] = {
      {"a lone LF", crLfLines("a", 3) + "b\nc\r\n" + crLfLines("d", 2)},
      {"LF before the line end, which takes the next line in", crLfLines("a", 2) + "a\n\r\nb\r\n"},
      {"byte 0", crLfLines("a", 3) + "a\0\r\nb\r\n"s},
      {"a CR without LF", crLfLines("a", 3) + "b\rc\r\n" + crLfLines("c", 2)},
      {"the end mark", crLfLines("a", 3) + "\x1a" + crLfLines("b", 2)},
      {"the end mark after the last line end", crLfLines("a", 3) + crLfLines("b", 3) + "\x1a"},
      {"a last CR", crLfLines("a", 3) + "b\r"},
      {"a line beyond 32,767 bytes", crLfLines("a", 3) + crLfLines(std::string(40000, 'q'), 1)},
      {"the same at the start", crLfLines(std::string(40000, 'q'), 1) + crLfLines("r", 2)},
      {"a lone LF after a long run", crLfLines("a", 40) + "a\nb\r\n"},
      {"byte 0 inside a long run", crLfLines("a", 40) + "a\0\r\n"s + crLfLines("a", 3)},
      {"a CR without LF after a long run", crLfLines("e", 40) + "e\rx\r\n"},
  };
  for (const Case& c : cases) {
    expectSameAsLineByLine(c.name, std::string(c.sorted), false, {1, 4, 8, 64, 4096});
  }
}

TEST_F(ChunkedCountTest, FullDiskAtEveryWriteOfTheCountFile) {
  std::string sorted;
  for (int i = 0; i < 300; ++i)
    sorted += crLfLines("value number " + std::to_string(1000 + i), i % 4 + 1);
  int struck = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    std::map<std::string, PassOutcome> outcomes;
    bool anyStruck = false;
    for (bool inChunks : {false, true}) {
      restartRun();
      setChunkedCountSettings(inChunks ? chunked(64, 3) : kLineByLine);
      writeFile("morvix.msr", sorted);
      FaultFiles disk({.kind = CallKind::kWrite, .nth = n, .error = ENOSPC, .fromThenOn = true});
      platform::setFiles(&disk);
      PassOutcome outcome;
      openInput("morvix.msr", 3);
      openOutput("morvix.3", 19);
      try {
        outcome.distinct = countRuns(3, 19, 3);
      } catch (const RunError& error) {
        outcome.error = error;
      }
      closeAllChannels([](const RunError&) {});
      anyStruck = anyStruck || disk.struck();
      platform::setFiles(nullptr);
      outcome.countFile = readFile("morvix.3");
      outcome.console = consoleBytes();
      outcomes[inChunks ? "chunks" : "lines"] = outcome;
    }
    const PassOutcome& lineByLine = outcomes["lines"];
    const PassOutcome& inChunks = outcomes["chunks"];
    EXPECT_EQ(inChunks.countFile, lineByLine.countFile);
    EXPECT_EQ(inChunks.console, lineByLine.console);
    ASSERT_EQ(inChunks.error.has_value(), lineByLine.error.has_value());
    if (lineByLine.error) {
      EXPECT_EQ(inChunks.error->number, lineByLine.error->number);
      EXPECT_EQ(inChunks.error->location, lineByLine.error->location);
    }
    if (!anyStruck) break;
    ++struck;
  }
  EXPECT_GT(struck, 5) << "the count file took too few writes to test anything";
}

// Whole runs in this process, every chunk of every channel on the workers.
class ChunkedRunTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    interpreter_.useBuiltShell();
    home_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(home_);
    platform::setFiles(nullptr);
    platform::setConsole(nullptr);
    platform::clearInterruptRequest();
    setChunkedCountSettings(ChunkedCountSettings{});
  }

  // Logs whose channels have from a few to a few hundred distinct values,
  // so that the count files take several 512-byte writes each.
  void makeLogs(const fs::path& dir) {
    fs::create_directories(dir);
    std::string a;
    for (int i = 0; i < 240; ++i) {
      std::string n = std::to_string(i % 9);
      a += "2007-07-09 10:00:00 host" + std::to_string(i % 50) + "|" + (i % 5 ? "-" : "id" + n) +
           "|-|+0200|GET /page/" + std::to_string(i % 97) + ".html HTTP/1.1|200|" +
           std::to_string(i * 37 % 200) + "|http://example.org/ref" + n +
           "|Mozilla/5.0 (compatible; agent " + std::to_string(i % 31) + ")|\r\n";
    }
    writeFile(dir / "A.QBL", a);
    writeFile(dir / "morvix.log", "===\r\nStart 01-01-2007 00:00:00\r\n");
  }

  struct RunOutcome {
    std::string console;
    std::map<std::string, std::string> files;
  };

  RunOutcome runIn(const fs::path& dir, platform::FileService* files,
                   const ChunkedCountSettings& settings) {
    setChunkedCountSettings(settings);
    test::CapturedConsole console;
    platform::setConsole(&console);
    platform::setFiles(files);
    platform::clearInterruptRequest();
    fs::current_path(dir);
    EXPECT_EQ(runMain(), 0);
    fs::current_path(home_);
    platform::setFiles(nullptr);
    platform::setConsole(nullptr);
    RunOutcome outcome{console.bytes(), {}};
    for (const std::string& name : test::listDirectory(dir)) {
      outcome.files[name] = readFile(dir / name);
    }
    // The two runs of a comparison may start in different seconds.
    std::string& log = outcome.files["morvix.log"];
    for (const std::string record : {"Start ", "End "}) {
      for (std::size_t at = 0; (at = log.find(record, at)) != std::string::npos;) {
        at += record.size();
        log.replace(at, 19, "MM-DD-YYYY hh:mm:ss");
      }
    }
    return outcome;
  }

  fs::path home_;
  test::SavedInterpreter interpreter_;
};

// A write that fails at every N of a whole run: the run in chunks ends as
// the line-by-line run does, console and every file byte for byte.
TEST_F(ChunkedRunTest, FailureAtTheNthWriteAsLineByLine) {
  const Fault faults[] = {
      {.kind = CallKind::kWrite, .error = ENOSPC},
      {.kind = CallKind::kWrite, .error = ENOSPC, .shortBy = 100},
  };
  for (Fault fault : faults) {
    int struck = 0;
    for (int n = 1; n < 5000; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + ", short by " + std::to_string(fault.shortBy));
      fault.nth = n;
      FaultFiles lineFiles(fault), chunkFiles(fault);
      fs::path lineDir = dir_ / ("lines" + std::to_string(n));
      fs::path chunkDir = dir_ / ("chunks" + std::to_string(n));
      makeLogs(lineDir);
      makeLogs(chunkDir);
      RunOutcome lineByLine = runIn(lineDir, &lineFiles, kLineByLine);
      RunOutcome inChunks = runIn(chunkDir, &chunkFiles, chunked(48, 3));
      EXPECT_EQ(inChunks.console, lineByLine.console);
      for (const auto& [name, bytes] : lineByLine.files) {
        EXPECT_EQ(inChunks.files[name], bytes) << name;
      }
      EXPECT_EQ(inChunks.files.size(), lineByLine.files.size());
      EXPECT_EQ(chunkFiles.struck(), lineFiles.struck());
      fs::remove_all(lineDir);
      fs::remove_all(chunkDir);
      if (!lineFiles.struck()) break;
      ++struck;
    }
    EXPECT_GT(struck, 30) << "too few writes to test anything";
  }
}

// The system's files, and an interrupt request (as Ctrl+C makes it) at the
// Nth write.
class InterruptingFiles final : public platform::FileService {
 public:
  explicit InterruptingFiles(int nth) : nth_(nth) {}
  bool struck() const { return writes_ >= nth_; }

  platform::SysResult open(const std::string& path, platform::OpenMode mode) override {
    return real().open(path, mode);
  }
  platform::SysResult read(int handle, void* buffer, std::size_t count) override {
    return real().read(handle, buffer, count);
  }
  platform::SysResult write(int handle, const void* buffer, std::size_t count) override {
    if (++writes_ == nth_) platform::requestInterrupt();
    return real().write(handle, buffer, count);
  }
  platform::SysResult readAt(int handle, void* buffer, std::size_t count,
                             std::int64_t offset) override {
    return real().readAt(handle, buffer, count, offset);
  }
  platform::SysResult seek(int handle, std::int64_t offset) override {
    return real().seek(handle, offset);
  }
  platform::SysResult size(int handle) override { return real().size(handle); }
  platform::SysResult truncate(int handle, std::int64_t length) override {
    return real().truncate(handle, length);
  }
  platform::SysResult close(int handle) override { return real().close(handle); }
  platform::SysResult remove(const std::string& path) override { return real().remove(path); }
  bool mayWrite(const std::string& path) override { return real().mayWrite(path); }
  bool isDirectory(const std::string& path) override { return real().isDirectory(path); }

 private:
  static platform::FileService& real() { return platform::systemFiles(); }
  int nth_;
  int writes_ = 0;
};

// An interrupt at any write of a run in chunks: "*Unterbrochen*" after the
// console's text, no End record, and whole lines in every work file, each a
// line the complete run has (a value, or a count line of its frequency
// file).
TEST_F(ChunkedRunTest, InterruptAtAnyWriteLeavesWholeLines) {
  fs::path cleanDir = dir_ / "clean";
  makeLogs(cleanDir);
  RunOutcome clean = runIn(cleanDir, nullptr, chunked(48, 3));
  ASSERT_NE(clean.files["morvix.log"].find("End "), std::string::npos) << clean.console;
  // The count lines of the frequency files, and their values.
  std::set<std::string> knownLines;
  for (int k = 1; k <= 10; ++k) {
    for (const std::string& line : test::splitCrLf(clean.files[test::frequencyFileName(k)])) {
      knownLines.insert(line);
      std::size_t digits = line.find_first_not_of(' ');
      knownLines.insert(line.substr(line.find(' ', digits) + 1));
    }
  }
  int interrupted = 0;
  for (int n = 1; n < 5000; ++n) {
    SCOPED_TRACE("interrupt at write " + std::to_string(n));
    InterruptingFiles files(n);
    fs::path dir = dir_ / ("n" + std::to_string(n));
    makeLogs(dir);
    RunOutcome run = runIn(dir, &files, chunked(48, 3));
    fs::remove_all(dir);
    if (!files.struck()) break;
    if (run.files["morvix.log"].find("End ") != std::string::npos) continue;  // after the last step
    ++interrupted;
    const std::string ending = "*Unterbrochen*";
    ASSERT_GE(run.console.size(), ending.size());
    EXPECT_EQ(run.console.substr(0, run.console.size() - ending.size()),
              clean.console.substr(0, run.console.size() - ending.size()));
    EXPECT_EQ(run.console.substr(run.console.size() - ending.size()), ending);
    for (const auto& [name, bytes] : run.files) {
      if (name.rfind("morvix.", 0) != 0 || name == "morvix.log" || name == "morvix.tmp") continue;
      EXPECT_TRUE(bytes.empty() || bytes.ends_with("\r\n")) << name;
      for (const std::string& line : test::splitCrLf(bytes)) {
        EXPECT_TRUE(knownLines.count(line)) << name << ": " << line;
      }
    }
  }
  EXPECT_GT(interrupted, 30) << "too few writes to test anything";
}

}  // namespace
}  // namespace morvix
