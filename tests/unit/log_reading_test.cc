// The reading phase on several threads against the same phase line by line:
// for logs of every kind of line and line end, and with a file call failing
// at every N, the console, the error and every value file must be the same,
// byte for byte. Small chunks, so that the lines, the line ends and the
// 512-byte blocks of the channels fall across chunk boundaries everywhere.
#include "records/log_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "basis/channels.h"
#include "basis/failure.h"
#include "basis/print.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "records/commit_plan.h"
#include "records/record_blocks.h"
#include "support/fault_files.h"
#include "support/files.h"
#include "support/unit.h"

namespace morvix {
namespace {

using namespace std::string_literals;
using test::CallKind;
using test::Fault;
using test::FaultFiles;
using test::readFile;
using test::writeFile;

constexpr int kLogChannel = 31;
using ReadAhead = LogReader::ReadAhead;

// How one reading of the logs ended, and what it left.
struct Outcome {
  std::string console;
  std::vector<int> errors;  // the run error, then those of closing the channels
  bool interrupted = false;
  std::vector<float> counted;
  std::array<std::string, 10> values;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "errors";
  for (int e : o.errors) out << ' ' << e;
  out << (o.interrupted ? ", interrupted" : "") << ", lines";
  for (float c : o.counted) out << ' ' << c;
  for (std::size_t k = 0; k < o.values.size(); ++k) out << ", " << o.values[k].size();
  return out << ", console " << o.console.size() << " bytes";
}

// A record line with values of the given lengths, so the ten channels fill
// their buffers at different lines, and with echoes now and then.
std::string recordLine(int i, std::size_t urlLength, std::size_t agentLength) {
  std::string n = std::to_string(i);
  return "2007-07-09 10:00:00 host" + std::to_string(i % 17) + "|" + (i % 9 == 0 ? "id" + n : "-") +
         "|" + (i % 13 == 0 ? " user" + n + " " : "-") + "|zone|GET /" +
         std::string(urlLength, static_cast<char>('a' + i % 26)) + " HTTP/1.1 x|" +
         std::to_string(200 + i % 5) + "|" + n + "|ref" + n + "|" + std::string(agentLength, 'u') +
         "|x";
}

std::string ordinaryLog(int lines, int seed) {
  std::string log;
  for (int i = 0; i < lines; ++i) {
    int j = i * 7 + seed;
    log += recordLine(j, static_cast<std::size_t>(j % 40), static_cast<std::size_t>(j * 13 % 300));
    log += "\r\n";
    if (i % 50 == 7) log += "short line|a|b\r\n";
  }
  return log;
}

// Lines with every rule of their own, spread over the log.
std::string oddLog() {
  std::string log;
  for (int i = 0; i < 400; ++i) {
    std::string line =
        recordLine(i, static_cast<std::size_t>(i % 30), static_cast<std::size_t>(i % 90));
    switch (i % 11) {
      case 0: log += line + "\r"; break;                    // CR alone ends it
      case 1: log += line + "\n\r" + line + "\r\n"; break;  // LF CR inside the line
      case 2: log += line.substr(0, 30) + std::string(3, '\0') + line.substr(30) + "\r\n"; break;
      case 3: log += "\r\n\r\n\r"; break;            // empty lines
      case 4: log += line + "\n\n\r\n\0\r"s; break;  // LF run, CR after it
      case 5: log += std::string(700, '\0') + line + "\r\n"; break;
      case 6: log += line + std::string(5000, 'z') + "\r\n"; break;  // values across buffers
      default: log += line + "\r\n";
    }
  }
  return log;
}

// The plan of a block against the write-outs found byte by byte: each
// channel's buffer goes out with every 512th byte from its first, in the
// record line that byte falls in; all of them by line, then by channel.
TEST(CommitPlan, OrdersEveryWriteOutByLineThenChannel) {
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"ordinary lines", ordinaryLog(900, 1)},
      {"values across several buffers", oddLog()},
      {"one line", recordLine(1, 3, 3) + "\r\n"},
      {"one line of long values", recordLine(2, 2000, 9000) + "\r\n"},
      {"no record line", "short|line\r\n"},
  };
  const std::array<std::size_t, 6> phases = {0, 1, 2, 255, 511, 512};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CutBlock block(c.data.size());
    cutBlock(c.data, block);
    CommitPlan plan(c.data.size());
    for (std::size_t shift = 0; shift < phases.size(); ++shift) {
      std::size_t first[kValueCount];
      for (std::size_t k = 0; k < kValueCount; ++k) first[k] = phases[(k + shift) % phases.size()];
      SCOPED_TRACE("channel 1's first write-out at byte " + std::to_string(first[0]));
      plan.plan(block, first);
      std::vector<std::tuple<std::uint32_t, std::size_t, std::uint32_t>> expected;  // line, k, j
      for (std::size_t k = 0; k < kValueCount; ++k) {
        std::uint32_t j = 0;
        for (std::size_t at = first[k]; at < block.values(k).size(); at += 512, ++j) {
          std::uint32_t r = 0;
          while (block.end(k, r) <= at) ++r;
          expected.emplace_back(r, k, j);
        }
        ASSERT_EQ(plan.count(k), j);
      }
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(plan.writeOuts(), expected.size());
      std::array<std::uint32_t, kValueCount> seen{};
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto [line, k, j] = expected[i];
        ASSERT_EQ(plan.channelAt(i), k) << "write-out " << i;
        ASSERT_EQ(seen[k]++, j);
        ASSERT_EQ(plan.record(k, j), line) << "channel index " << k << ", write-out " << j;
      }
    }
  }
}

class LogReadingTest : public test::RunStateTest {
 protected:
  // The logs of a case, written once into the test's directory.
  void writeLogs(const std::vector<std::string>& logs) {
    names_.clear();
    for (std::size_t i = 0; i < logs.size(); ++i) {
      names_.push_back("L" + std::to_string(i) + ".QBL");
      writeFile(names_.back(), logs[i]);
    }
  }

  // Opens the ten value files, reads every log as the per-file frame does
  // (through a LogReader of `threads` threads, reading ahead or not), and
  // ends as a run ends: every channel closed, each failure of a closing
  // counted.
  Outcome readLogs(int threads, std::size_t chunk, platform::FileService* files = nullptr,
                   ReadAhead ahead = ReadAhead::kNever) {
    return readLogs(threads, chunk, files, ahead, "");
  }
  // The same, where `between` is written to channels 2 and 9 after each log.
  Outcome readLogs(int threads, std::size_t chunk, platform::FileService* files, ReadAhead ahead,
                   const std::string& between) {
    restartRun();
    platform::setFiles(files);
    Outcome out;
    try {
      for (int k = 1; k <= 10; ++k) openOutput("morvix." + std::to_string(k), k);
      LogReader reader(threads, chunk, ahead);
      for (const std::string& name : names_) {
        openInput(name, kLogChannel);
        printText(name, false);
        out.counted.push_back(reader.readLog(kLogChannel).counted);
        closeChannel(kLogChannel);
        if (!between.empty()) {
          writeToChannel(2, between);
          writeToChannel(9, between);
        }
      }
    } catch (const RunError& e) {
      out.errors.push_back(e.number);
    } catch (const Interrupt&) {
      out.interrupted = true;
    }
    closeAllChannels([&](const RunError& e) { out.errors.push_back(e.number); });
    platform::setFiles(nullptr);
    platform::clearInterruptRequest();
    out.console = consoleBytes();
    for (int k = 1; k <= 10; ++k) out.values[k - 1] = readFile("morvix." + std::to_string(k));
    return out;
  }

  std::vector<std::string> names_;
};

TEST_F(LogReadingTest, EveryKindOfLogGivesWhatLineByLineGives) {
  struct Case {
    const char* name;
    std::vector<std::string> logs;
  };
  const std::string longLine = recordLine(1, 10, 10) + std::string(32767, 'q');
  const Case cases[] = {
      {"ordinary logs, one empty", {ordinaryLog(900, 1), "", ordinaryLog(300, 2)}},
      {"every rule of the reader", {oddLog(), oddLog().substr(1)}},
      {"end mark: nothing behind it", {ordinaryLog(200, 3) + "\x1A" + ordinaryLog(50, 4), "\x1A"}},
      {"last line without line end", {ordinaryLog(100, 5) + recordLine(3, 4, 5)}},
      {"longest line read",
       {ordinaryLog(50, 6) + longLine.substr(0, 32767) + "\r\n" + ordinaryLog(9, 7)}},
      {"a line too long ends the reading",
       {ordinaryLog(300, 8) + longLine + "\r\n" + ordinaryLog(9, 9)}},
      {"too long at the end of the data", {ordinaryLog(30, 8), longLine}},
      {"a line of bytes 0 only", {std::string(300000, '\0') + "\r\n" + ordinaryLog(20, 1)}},
      {"LF only: one line, too long", {std::string(40000, '\n')}},
      {"CR LF runs: empty lines", {std::string(200000, '\r') + "\n" + ordinaryLog(20, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeLogs(c.logs);
    const Outcome lineByLine = readLogs(0, LogReader::kChunkBytes);
    for (auto [threads, ahead] : {std::pair{1, ReadAhead::kNever},
                                  {2, ReadAhead::kNever},
                                  {2, ReadAhead::kAlways},
                                  {4, ReadAhead::kNever},
                                  {4, ReadAhead::kAlways}}) {
      for (std::size_t chunk : {std::size_t{4096}, std::size_t{65536}, LogReader::kChunkBytes}) {
        SCOPED_TRACE(std::to_string(threads) + " threads" +
                     (ahead == ReadAhead::kAlways ? ", reading ahead" : "") + ", chunks of " +
                     std::to_string(chunk));
        EXPECT_EQ(readLogs(threads, chunk, nullptr, ahead), lineByLine);
      }
    }
  }
}

// Bytes a caller writes to the value channels between two logs move where
// their buffers go out in the next log: the reader takes the channels as it
// finds them at each block.
TEST_F(LogReadingTest, ValuesWrittenBetweenLogsGiveWhatLineByLineGives) {
  writeLogs({ordinaryLog(300, 1), ordinaryLog(200, 2), oddLog()});
  for (const std::string& between : {"x\r\n"s, std::string(700, 'y')}) {
    SCOPED_TRACE(std::to_string(between.size()) + " bytes between the logs");
    const Outcome lineByLine =
        readLogs(0, LogReader::kChunkBytes, nullptr, ReadAhead::kNever, between);
    for (auto [threads, ahead] :
         {std::pair{1, ReadAhead::kNever}, {2, ReadAhead::kNever}, {4, ReadAhead::kAlways}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      EXPECT_EQ(readLogs(threads, 4096, nullptr, ahead, between), lineByLine);
    }
  }
}

// A file call failing at its Nth call, for every N until the reading goes
// through: the same report, the same console before it, and the same bytes
// in every value file as line by line (the channels before the failing
// write hold its line, those behind it the lines before).
TEST_F(LogReadingTest, FailureAtEveryCallGivesWhatLineByLineGives) {
  const Fault faults[] = {
      {.kind = CallKind::kWrite, .error = ENOSPC},
      {.kind = CallKind::kWrite, .error = ENOSPC, .shortBy = 100},
      {.kind = CallKind::kWrite, .error = EIO},
      {.kind = CallKind::kTruncate, .error = EIO},
  };
  writeLogs({ordinaryLog(150, 1), oddLog().substr(0, 20000)});
  for (Fault fault : faults) {
    for (ReadAhead ahead : {ReadAhead::kNever, ReadAhead::kAlways}) {
      int struck = 0;
      for (int n = 1; n < 100000; ++n) {
        SCOPED_TRACE("fault of kind " + std::to_string(static_cast<int>(fault.kind)) + " at call " +
                     std::to_string(n) + (ahead == ReadAhead::kAlways ? ", reading ahead" : ""));
        fault.nth = n;
        FaultFiles sequential(fault), parallel(fault);
        const Outcome expected = readLogs(0, LogReader::kChunkBytes, &sequential);
        ASSERT_EQ(readLogs(3, 4096, &parallel, ahead), expected);
        if (!sequential.struck()) break;
        ASSERT_FALSE(expected.errors.empty());
        ++struck;
      }
      EXPECT_GE(struck, 10);  // ten truncations, one per channel; hundreds of writes
    }
  }
}

// A read of the log failing at the Nth read, for every N: the lines that
// lie whole before the failed block are written, and the failure comes
// right behind them, as line by line, whether the block was read on the
// run's thread or ahead of the commit. Line by line reads 512 bytes a call,
// the chunked reader 4096 (the chunk), so its read N is read 8 (N - 1) + 1
// line by line; the log is a whole number of chunks, so even the read that
// finds the end is at the same byte.
TEST_F(LogReadingTest, ReadFailureAtEveryReadGivesWhatLineByLineGives) {
  constexpr std::size_t kChunk = 4096;
  std::string log = ordinaryLog(150, 1) + oddLog().substr(0, 20000);
  log += std::string(kChunk - (log.size() + 2) % kChunk, 'x') + "\r\n";
  ASSERT_EQ(log.size() % kChunk, 0u);
  writeLogs({log});
  const int reads = static_cast<int>(log.size() / kChunk) + 1;
  for (auto [threads, ahead] :
       {std::pair{1, ReadAhead::kNever}, {3, ReadAhead::kNever}, {3, ReadAhead::kAlways}}) {
    for (int n = 1; n <= reads; ++n) {
      SCOPED_TRACE(std::to_string(threads) + " threads" +
                   (ahead == ReadAhead::kAlways ? ", reading ahead" : "") + ", read " +
                   std::to_string(n) + " fails");
      FaultFiles sequential({.kind = CallKind::kRead, .nth = 8 * (n - 1) + 1, .error = EIO});
      FaultFiles chunked({.kind = CallKind::kRead, .nth = n, .error = EIO});
      const Outcome expected = readLogs(0, LogReader::kChunkBytes, &sequential);
      ASSERT_TRUE(sequential.struck());
      ASSERT_EQ(expected.errors.size(), 1u);
      EXPECT_EQ(readLogs(threads, kChunk, &chunked, ahead), expected);
      EXPECT_TRUE(chunked.struck());
    }
  }
}

// A file service that makes the interrupt request at its Nth write, as
// Ctrl+C would while the channels write.
class InterruptingFiles final : public platform::FileService {
 public:
  explicit InterruptingFiles(int nth) : nth_(nth) {}
  platform::SysResult open(const std::string& path, platform::OpenMode mode) override {
    return system_.open(path, mode);
  }
  platform::SysResult read(int handle, void* buffer, std::size_t count) override {
    return system_.read(handle, buffer, count);
  }
  platform::SysResult write(int handle, const void* buffer, std::size_t count) override {
    if (++writes_ == nth_) platform::requestInterrupt();
    return system_.write(handle, buffer, count);
  }
  platform::SysResult readAt(int handle, void* buffer, std::size_t count,
                             std::int64_t offset) override {
    return system_.readAt(handle, buffer, count, offset);
  }
  platform::SysResult seek(int handle, std::int64_t offset) override {
    return system_.seek(handle, offset);
  }
  platform::SysResult size(int handle) override { return system_.size(handle); }
  platform::SysResult truncate(int handle, std::int64_t length) override {
    return system_.truncate(handle, length);
  }
  platform::SysResult close(int handle) override { return system_.close(handle); }
  platform::SysResult remove(const std::string& path) override { return system_.remove(path); }
  bool mayWrite(const std::string& path) override { return system_.mayWrite(path); }
  bool isDirectory(const std::string& path) override { return system_.isDirectory(path); }
  int writes() const { return writes_; }

 private:
  platform::FileService& system_ = platform::systemFiles();
  int nth_;
  int writes_ = 0;
};

std::size_t countLines(const std::string& bytes) {
  std::size_t n = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
       at = bytes.find("\r\n", at + 2)) {
    ++n;
  }
  return n;
}

// An interrupt at any write: the reading ends with it, and every value
// file holds whole lines, the first lines of the complete reading, channel
// K + 1 at most one line behind channel K and none ahead; the console is
// the complete reading's beginning.
TEST_F(LogReadingTest, InterruptAtAnyWriteLeavesWholeLines) {
  writeLogs({ordinaryLog(400, 1), ordinaryLog(300, 2)});
  const Outcome complete = readLogs(3, 4096);
  ASSERT_TRUE(complete.errors.empty());
  InterruptingFiles counting(0);
  readLogs(3, 4096, &counting);
  ASSERT_GT(counting.writes(), 100);
  // The last ten writes are those of closing the channels, after the reading.
  for (int n = 1; n <= counting.writes() - 10; n += 7) {
    for (ReadAhead ahead : {ReadAhead::kNever, ReadAhead::kAlways}) {
      SCOPED_TRACE("interrupt at write " + std::to_string(n) +
                   (ahead == ReadAhead::kAlways ? ", reading ahead" : ""));
      InterruptingFiles files(n);
      const Outcome out = readLogs(3, 4096, &files, ahead);
      ASSERT_TRUE(out.interrupted);
      EXPECT_EQ(out.console, complete.console.substr(0, out.console.size()));
      std::size_t first = countLines(out.values[0]);
      for (std::size_t k = 0; k < 10; ++k) {
        const std::string& v = out.values[k];
        ASSERT_EQ(v, complete.values[k].substr(0, v.size()));
        ASSERT_TRUE(v.empty() || v.ends_with("\r\n"));
        std::size_t lines = countLines(v);
        EXPECT_LE(lines, first);
        EXPECT_GE(lines + 1, first);
        if (k > 0) {
          EXPECT_LE(lines, countLines(out.values[k - 1]));
        }
      }
    }
  }
}

}  // namespace
}  // namespace morvix
