// End-to-end tests of the msort binary: its output is checked against the
// reference sort of msort_run.h on random inputs, in memory and with budgets
// that force temporary files and merges in several passes; its failures,
// each with the exit status of its kind; its signals; its standard
// descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "msort/hashcount.h"
#include "msort/partcount.h"
#include "msort_run.h"

namespace morvix::msort::e2e {
namespace {

// About `bytes` of lines with 20,000 distinct values in random order: counting
// pays, and a sample holds thousands of distinct lines.
std::string manyDistinct(uint64_t seed, size_t bytes) {
  std::mt19937_64 rng(seed);
  std::string input;
  while (input.size() < bytes) input += "value " + std::to_string(rng() % 20000) + "\r\n";
  return input;
}

struct Config {
  const char* name;
  std::vector<std::string> args;
};

const std::vector<Config>& configs() {
  static const std::vector<Config> kConfigs = {
      {"default", {}},
      {"reverse", {"-r"}},
      {"oneThread", {"--parallel=1"}},
      {"fourThreads", {"--parallel=4"}},
      // Budgets small enough for temporary files; 16K merges at most four
      // runs at once, so the runs of these inputs take several passes.
      {"spill", {"-S", "64K"}},
      {"spillReverse", {"-S", "64K", "-r", "--parallel=2"}},
      {"multiPass", {"-S", "16K", "--parallel=1"}},
      {"multiPassReverse", {"-rS16K", "--parallel=3"}},
  };
  return kConfigs;
}

class RandomInputs : public MsortTest,
                     public testing::WithParamInterface<std::tuple<Shape, size_t>> {};

TEST_P(RandomInputs, MatchReferenceInEveryConfiguration) {
  auto [shape, c] = GetParam();
  const Config& config = configs()[c];
  bool reverse = std::find_if(config.args.begin(), config.args.end(), [](const std::string& a) {
                   return a.find('r') != std::string::npos && a[0] == '-' && a[1] != '-';
                 }) != config.args.end();
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    std::string input = randomInput(seed * 31 + static_cast<uint64_t>(shape), shape, 6000);
    Result r = run(config.args, input);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, referenceSort(input, reverse)) << config.name << " seed " << seed;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(tempDirEmpty());
  }
}

std::string paramName(const testing::TestParamInfo<std::tuple<Shape, size_t>>& param) {
  static const char* const kShapes[] = {"AllBytes",          "Prefixes", "Repeats", "SharedPrefix",
                                        "RepeatsThenUnique", "Mixed",    "Runs"};
  return std::string(kShapes[static_cast<int>(std::get<0>(param.param))]) + "_" +
         configs()[std::get<1>(param.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, RandomInputs,
                         testing::Combine(testing::Values(Shape::kAllBytes, Shape::kPrefixes,
                                                          Shape::kRepeats, Shape::kSharedPrefix,
                                                          Shape::kRepeatsThenUnique, Shape::kMixed,
                                                          Shape::kRuns),
                                          testing::Range<size_t>(0, 8)),
                         paramName);

// --- Edge cases ------------------------------------------------------------

TEST_F(MsortTest, LineRulesAndLineEnds) {
  struct Case {
    std::string input;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"\r\n", "\r\n"},
      {"b\r\na", "a\r\nb\r\n"},                // last line without line end
      {"b\ra\r", "a\r\nb\r\n"},                // CR alone ends a line
      {"ab\nc\r\nab\r\n", "ab\r\nab\nc\r\n"},  // lone LF is a byte of the line
      {"x\r\r\n", "\r\nx\r\n"},                // CR CR LF: an empty second line
      {std::string("a\0\r\na\r\n", 7), std::string("a\r\na\0\r\n", 7)},  // 0 kept, prefix first
      {"\xff\r\n\x01\r\n\t\r\n", "\x01\r\n\t\r\n\xff\r\n"},              // unsigned bytes
  };
  for (const Case& c : cases) {
    Result r = run({}, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.output) << testing::PrintToString(c.input);
  }
}

TEST_F(MsortTest, LongLinesInMemoryAndSpilled) {
  std::mt19937_64 rng(5);
  std::string big = randomBytes(rng, 1 << 20, 26);
  for (char& ch : big) ch = static_cast<char>('a' + ch);
  std::string input = big + "\r\n" + "short\r\n" + big.substr(0, big.size() - 1) + "\r\n" + big +
                      "z\r\n" + big + "\r\n" + "a\r\n" + big.substr(0, 1000) + "\n" + big;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-S", "64K"}, {"-r", "-S", "16K", "--parallel=2"}}) {
    bool reverse = args.size() > 0 && args[0] == "-r";
    Result r = run(args, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == referenceSort(input, reverse)) << testing::PrintToString(args);
    EXPECT_TRUE(tempDirEmpty());
  }
}

// An input of several MiB that fits in memory is cut into one chunk per
// thread, sorted in parallel and merged in memory.
TEST_F(MsortTest, InputInSeveralChunksInMemory) {
  std::string input = randomInput(21, Shape::kAllBytes, 500000);  // few repeats: sorted
  ASSERT_GT(input.size(), 5u << 20);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--parallel=3"}, {"--parallel=4", "-r"}}) {
    Result r = run(args, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == referenceSort(input, args.size() > 1)) << testing::PrintToString(args);
  }
}

// Count lines (a count right-aligned after spaces, a space, the value), as
// the descending sort of the frequencies gets them, with every kind of line
// end among them: their first eight bytes are mostly the same spaces, so
// the order is decided by the bytes behind them, in the chunks' sort and in
// their merge.
TEST_F(MsortTest, CountLinesDescendingInChunks) {
  std::mt19937_64 rng(5);
  const char* const kEnds[] = {"\r\n", "\r\n", "\r\n", "\r", "\r\r\n", "\n\r\n"};
  std::string input;
  while (input.size() < (6u << 20)) {
    const uint64_t count = rng() % 2 == 0 ? 1 + rng() % 9 : uint64_t{1} << (rng() % 22);
    std::string number = std::to_string(count);
    input += std::string(number.size() < 7 ? 7 - number.size() : 0, ' ') + number + ' ';
    input += "/docs/item-" + std::to_string(rng() % 100000);
    if (rng() % 8 == 0) input += "\xe4\xff";
    input += kEnds[rng() % std::size(kEnds)];
  }
  input += "      1 /no-line-end";
  const std::string expected = referenceSort(input, true);
  for (const char* threads : {"--parallel=1", "--parallel=2", "--parallel=15"}) {
    Result r = run({"-r", threads}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected) << threads;
  }
}

// Repeating input of several blocks is counted by several threads, each
// into a table of its own; small budgets make the tables spill, and input
// that turns unique makes counting give way to sorting.
TEST_F(MsortTest, CountingInParallel) {
  struct Case {
    Shape shape;
    std::vector<std::string> args;
    bool reverse;
  };
  const std::vector<Case> cases = {
      {Shape::kRepeats, {"--parallel=3"}, false},
      {Shape::kPrefixes, {"--parallel=4", "-r"}, true},
      {Shape::kPrefixes, {"--parallel=3", "-S", "256K"}, false},
      {Shape::kRepeatsThenUnique, {"--parallel=2", "-S", "1M"}, false},
      {Shape::kRepeatsThenUnique, {"--parallel=4", "-S", "256K", "-r"}, true},
      {Shape::kRuns, {"--parallel=2"}, false},
      {Shape::kRuns, {"--parallel=3", "-S", "64K", "-r"}, true},
  };
  for (const Case& c : cases) {
    std::string input = randomInput(77, c.shape, 150000);
    Result r = run(c.args, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == referenceSort(input, c.reverse)) << testing::PrintToString(c.args);
    EXPECT_TRUE(tempDirEmpty());
  }
}

// A repeating regular file is counted in mappings of 4 MiB windows: lines
// and CR LF pairs cross window ends, a line longer than a window makes the
// window grow, input that turns unique after a window is sorted from the
// window on, and standard input may start anywhere in the file.
TEST_F(MsortTest, CountingMappedFileInWindows) {
  constexpr size_t kWindow = 4 << 20;
  std::string runs = randomInput(8, Shape::kRuns, 700000);
  ASSERT_GT(runs.size(), 2 * kWindow);
  // CR as the first window's last byte, its LF the next window's first.
  std::string crAtEnd = runs.substr(0, kWindow - 4) + "\r\nx\r\n" + runs;
  std::string longLine = runs.substr(0, kWindow + 5) + std::string(kWindow + 100, 'q') + "\r\n" +
                         runs.substr(kWindow + 5);
  std::string turnsUnique = runs.substr(0, runs.find("\r\n", kWindow + kWindow / 2) + 2) +
                            randomInput(9, Shape::kAllBytes, 300000);
  struct Case {
    const std::string* input;
    std::vector<std::string> args;
    off_t skip;  // standard input starts at this offset
  };
  const std::vector<Case> cases = {
      {&crAtEnd, {"--parallel=1"}, 0},
      {&crAtEnd, {"--parallel=3", "-r"}, 0},
      {&longLine, {"--parallel=2"}, 0},
      {&turnsUnique, {"--parallel=2"}, 0},
      {&turnsUnique, {"--parallel=1", "-S", "1M", "-r"}, 0},
      {&runs, {"--parallel=2"}, 4097},
  };
  for (const Case& c : cases) {
    writeFile(dir_ + "/in", *c.input);
    int in = ::open((dir_ + "/in").c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    ASSERT_EQ(::lseek(in, c.skip, SEEK_SET), c.skip);
    std::vector<std::string> args = {"-T", tempDir_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    pid_t pid = start(args, in, dir_ + "/out");
    ::close(in);
    Result r = finish(pid, dir_ + "/out");
    ASSERT_EQ(r.status, 0) << r.err;
    bool reverse = c.args.back() == "-r";
    EXPECT_TRUE(r.out == referenceSort(c.input->substr(static_cast<size_t>(c.skip)), reverse))
        << testing::PrintToString(c.args) << " skip " << c.skip;
    EXPECT_TRUE(tempDirEmpty());
  }
}

// A regular output file gets its blocks before the writes, as many as the
// output needs: blocks reserved past its end would stay taken.
TEST_F(MsortTest, OutputFileBlocksEndWithTheOutput) {
  struct Case {
    Shape shape;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {Shape::kRuns, {}},                          // counted
      {Shape::kAllBytes, {}},                      // sorted in memory
      {Shape::kRepeatsThenUnique, {"-S", "64K"}},  // counted, spilled, sorted, merged
  };
  for (const Case& c : cases) {
    std::string input = randomInput(12, c.shape, 60000);
    Result r = run(c.args, input);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.out == referenceSort(input, false));
    ASSERT_GT(r.out.size(), 512u << 10);
    struct stat st;
    ASSERT_EQ(::stat((dir_ + "/out").c_str(), &st), 0);
    EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, (r.out.size() + 4095) / 4096 * 4096 + 4096)
        << static_cast<int>(c.shape);
  }
}

// A mapped file of 16 MiB and more is counted by several threads, each a
// slice of every window: by every thread when its sample has few distinct
// lines, else by at most four, or by partitions of the lines' hashes with
// more threads. The lines and runs cut at slice and window ends, and the
// tables of helpers that fill up and spill, must come out as with one thread
// (whose output the tests above check).
TEST_F(MsortTest, LargeMappedFileCountedByThreadsAsByOne) {
  // One line repeated for 3 MiB: its run crosses slices and windows.
  std::string longRun;
  while (longRun.size() < (3u << 20)) longRun += "a run across the parts\r\n";
  struct Case {
    const char* name;
    std::string block;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"few distinct", randomInput(78, Shape::kRuns, 40000) + longRun, {}},
      {"many distinct", manyDistinct(79, 20u << 20), {}},
      {"tables spill", manyDistinct(80, 20u << 20), {"-S", "1M"}},
  };
  for (const Case& c : cases) {
    std::string input;
    while (input.size() < (20u << 20)) input += c.block;
    std::vector<std::string> args = c.args;
    args.push_back("--parallel=1");
    Result one = run(args, input);
    ASSERT_EQ(one.status, 0) << one.err;
    for (const char* threads : {"--parallel=2", "--parallel=4", "--parallel=15"}) {
      args.back() = threads;
      Result many = run(args, input);
      ASSERT_EQ(many.status, 0) << many.err;
      EXPECT_TRUE(many.out == one.out) << c.name << " " << threads;
    }
    EXPECT_TRUE(tempDirEmpty()) << c.name;
  }
}

// Lines in random order, each of `values` (distinct) about equally often,
// to about 20 MiB.
std::string shuffledRepeats(uint64_t seed, const std::vector<std::string>& values) {
  std::mt19937_64 rng(seed);
  std::string input;
  while (input.size() < (20u << 20)) input += values[rng() % values.size()] + "\r\n";
  return input;
}

std::vector<std::string> numbered(const std::string& prefix, size_t n) {
  std::vector<std::string> values;
  for (size_t i = 0; i < n; ++i) values.push_back(prefix + std::to_string(i));
  return values;
}

// `n` distinct lines that all fall in partition `part` of `parts`.
std::vector<std::string> inOnePartition(size_t part, size_t parts, size_t n) {
  std::vector<std::string> values;
  for (size_t i = 0; values.size() < n; ++i) {
    std::string v = "host-" + std::to_string(i) + ".example";
    const auto* bytes = reinterpret_cast<const uint8_t*>(v.data());
    if (partitionOf(hashBytes(bytes, v.size()), parts) == part) values.push_back(v);
  }
  return values;
}

// With more than four threads and a sample of more than 4,096 distinct
// lines, a mapped file is counted by partitions: every line goes to the
// table of its hash's partition, counted in rounds by all threads. Against
// the reference sort: distinct lines on both sides of the threshold, one
// partition that gets every line (the main thread's or a helper's), lines
// that differ only in their last byte, input that turns unique after the
// sample under a budget so small that the partitions' tables spill and
// counting stops, and tables spilling all the time.
TEST_F(MsortTest, CountingByPartitionsOnManyThreads) {
  std::vector<std::string> lastByte;
  for (int i = 0; i < 200; ++i) {
    for (char c = '!'; c <= '~'; ++c) {
      lastByte.push_back("/a/long/path/shared/by/every/line/" + std::to_string(i) + "/" + c);
    }
  }
  // A sample of 4,500 distinct lines, then lines that the tables of a 2 MiB
  // budget cannot hold: unique ones (counting stops), or half of them of
  // 100 values and half of 60,000 (the tables spill again and again).
  const std::string sampled = shuffledRepeats(90, numbered("sampled ", 4500)).substr(0, 1u << 20);
  std::string turnsUnique = sampled;
  for (uint64_t i = 0; turnsUnique.size() < (20u << 20); ++i) {
    turnsUnique +=
        "unique " + std::to_string(i * 7919 % 1000003) + "-" + std::to_string(i) + "\r\n";
  }
  std::string spilling = sampled;
  std::mt19937_64 rng(97);
  while (spilling.size() < (20u << 20)) {
    spilling += rng() % 2 ? "hot " + std::to_string(rng() % 100) + "\r\n"
                          : "cold " + std::to_string(rng() % 60000) + "\r\n";
  }
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"above the threshold", shuffledRepeats(91, numbered("v", 4200)), {}},
      {"below the threshold", shuffledRepeats(92, numbered("v", 4000)), {}},
      {"every line in the main thread's partition",
       shuffledRepeats(93, inOnePartition(14, 15, 6000)),
       {}},
      {"every line in a helper's partition", shuffledRepeats(94, inOnePartition(0, 15, 6000)), {}},
      {"differing in the last byte", shuffledRepeats(95, lastByte), {"-r"}},
      {"turns unique", turnsUnique, {"-S", "2M"}},
      {"tables spill", spilling, {"-rS", "2M"}},
  };
  for (const Case& c : cases) {
    const bool reverse = std::find(c.args.begin(), c.args.end(), "-r") != c.args.end() ||
                         std::find(c.args.begin(), c.args.end(), "-rS") != c.args.end();
    const std::string expected = referenceSort(c.input, reverse);
    for (const char* threads : {"--parallel=5", "--parallel=15"}) {
      std::vector<std::string> args = c.args;
      args.push_back(threads);
      Result r = run(args, c.input);
      ASSERT_EQ(r.status, 0) << c.name << " " << threads << ": " << r.err;
      EXPECT_TRUE(r.out == expected) << c.name << " " << threads;
      EXPECT_EQ(r.err, "") << c.name << " " << threads;
      EXPECT_TRUE(tempDirEmpty()) << c.name;
    }
  }
}

// A mapped input that shrinks while its slices are counted makes whichever
// thread reads a page past the new end fault: a read error with status 9,
// never a process killed by SIGBUS, and no temporary file left.
// (Many distinct lines on fifteen threads: the threads that cut the lines
// into partitions fault.)
TEST_F(MsortTest, MappedInputShrinkingUnderCountingThreads) {
  const struct {
    std::string block;
    const char* threads;
  } cases[] = {
      {randomInput(81, Shape::kRuns, 40000), "--parallel=4"},
      {manyDistinct(82, 1u << 20), "--parallel=15"},
  };
  const std::string path = dir_ + "/in";
  for (const auto& c : cases) {
    std::string input;
    while (input.size() < (160u << 20)) input += c.block;
    for (int attempt = 0; attempt < 4; ++attempt) {
      writeFile(path, input);
      const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(in, 0);
      pid_t pid = start({c.threads, "-T", tempDir_}, in, dir_ + "/out");
      ::close(in);
      // Stopped once it maps a window past the first, the file is cut to
      // nothing; every page of the window is gone then.
      const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
      bool stopped = false;
      auto mapsLaterWindow = [&] {
        std::istringstream lines(readFile(maps));
        for (std::string line; std::getline(lines, line);) {
          std::istringstream fields(line);
          std::string range, perms, offset;
          fields >> range >> perms >> offset;
          if (line.ends_with(path) && offset != "00000000") return true;
        }
        return false;
      };
      for (int i = 0; i < 200000 && !stopped; ++i) {
        if (mapsLaterWindow()) stopped = ::kill(pid, SIGSTOP) == 0;
      }
      ASSERT_TRUE(stopped);
      ASSERT_EQ(::truncate(path.c_str(), 0), 0);
      ::kill(pid, SIGCONT);
      Result r = finish(pid, dir_ + "/out");
      EXPECT_EQ(r.signal, 0) << attempt;
      if (r.status == 0) continue;  // it was past its last window
      EXPECT_EQ(r.status, 9);
      EXPECT_EQ(r.err, "msort: Lesefehler (Eingabe): die Datei wurde beim Lesen kuerzer\n");
      EXPECT_TRUE(tempDirEmpty());
    }
  }
}

// Reads from a pipe come in pieces of any size, so line ends fall across
// the sorter's blocks at every place.
TEST_F(MsortTest, PipeInputInSmallPieces) {
  std::string input = randomInput(99, Shape::kMixed, 20000);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-S", "64K", "--parallel=2"}}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> all = {"-T", tempDir_};
    all.insert(all.end(), args.begin(), args.end());
    pid_t pid = start(all, fds[0], dir_ + "/out");
    ::close(fds[0]);
    std::mt19937_64 rng(3);
    for (size_t at = 0; at < input.size();) {
      size_t n = std::min<size_t>(input.size() - at, 1 + rng() % 5000);
      ASSERT_EQ(::write(fds[1], input.data() + at, n), static_cast<ssize_t>(n));
      at += n;
    }
    ::close(fds[1]);
    Result r = finish(pid, dir_ + "/out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == referenceSort(input, false));
  }
}

// --- Failures: a message and the exit status of their kind -----------------

TEST_F(MsortTest, FullOutputDiskFails) {
  std::string input = randomInput(4, Shape::kAllBytes, 5000);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-S", "16K"}, {"--parallel=1"}, {"--help"}}) {
    Result r = run(args, input, "/dev/full");
    EXPECT_EQ(r.status, 6) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("msort: Schreibfehler (Ausgabe): kein Platz mehr auf dem Geraet"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(tempDirEmpty());
  }
}

TEST_F(MsortTest, FailuresEndWithTheStatusOfTheirKind) {
  const std::string big = randomInput(8, Shape::kAllBytes, 20000);
  writeFile(dir_ + "/file", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"-q"}, 2, "msort: unbekannte Option '-q'\n"},
      {{"--sort=fast"}, 2, "unbekannte Option"},
      {{"-S", "lots"}, 2, "ungueltige Speichergroesse"},
      {{"--parallel=none"}, 2, "ungueltige Zahl"},
      {{"-S"}, 2, "braucht einen Wert"},
      {{"input.txt"}, 2, "unerwartetes Argument"},
      {{"-S", "16K", "-T", "/nonexistent/dir"},
       8,
       "msort: keine temporaere Datei in /nonexistent/dir: Datei oder Verzeichnis nicht gefunden"},
      {{"-S", "16K", "-T", dir_ + "/file"}, 8, "ist kein Verzeichnis"},
  };
  for (const Case& c : cases) {
    Result e = run(c.args, big);
    EXPECT_EQ(e.status, c.status) << testing::PrintToString(c.args);
    EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
    EXPECT_TRUE(e.out.empty());
  }
}

// Unreadable input: a directory as standard input.
TEST_F(MsortTest, UnreadableInputIsAReadError) {
  int in = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  Result r = finish(start({}, in, dir_ + "/out"), dir_ + "/out");
  ::close(in);
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.err, "msort: Lesefehler (Eingabe): ist ein Verzeichnis\n");
}

// An output whose reader is gone, with SIGPIPE ignored by whoever started
// msort (it stays ignored): the write fails with EPIPE, a write error.
TEST_F(MsortTest, OutputWithoutReaderIsAWriteError) {
  const std::string input = randomInput(5, Shape::kAllBytes, 50000);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-S", "64K", "--parallel=2"}}) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);
    Result r = run(args, input, dir_ + "/unused", [&] {
      ::signal(SIGPIPE, SIG_IGN);
      ::dup2(out[1], 1);
    });
    ::close(out[1]);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "msort: Schreibfehler (Ausgabe): Empfaenger hat die Verbindung geschlossen\n");
    EXPECT_TRUE(tempDirEmpty());
  }
}

// The directory of the temporary files is a full disk (a tmpfs of 64 KiB in
// a mount namespace of msort's own): status 6, not 8.
// Sorted chunks that go out as runs; and tables of fifteen counting threads
// that fill up while the others count.
TEST_F(MsortTest, FullTemporaryDiskIsAFullDisk) {
  const struct {
    std::string input;
    std::vector<std::string> args;
  } cases[] = {
      {randomInput(6, Shape::kAllBytes, 100000), {"-S", "64K"}},
      {manyDistinct(7, 20u << 20), {"-S", "256K", "--parallel=15"}},
  };
  const std::string tmp = tempDir_;
  for (const auto& c : cases) {
    Result r = run(c.args, c.input, "", [&tmp] {
      bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                     ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     ::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=64k") == 0;
      if (!mounted) ::_exit(77);
    });
    if (r.status == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(r.status, 6) << testing::PrintToString(c.args);
    EXPECT_NE(r.err.find("msort: Schreibfehler (temporaere Datei): kein Platz mehr auf dem Geraet"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST_F(MsortTest, HelpAndVersion) {
  Result help = run({"--help"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-S"), std::string::npos);
  Result version = run({"--version"}, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("msort", 0), 0u);
}

// --- Signals ---------------------------------------------------------------

bool waitForTempFile(pid_t pid, const std::string& dir) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!holdsTempFile(pid, dir)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A signal while msort waits for more input and holds temporary files.
// SIGBUS is what a mapped input that shrinks under msort raises: a read
// error with its message and status 9, not a killed process.
TEST_F(MsortTest, SignalsLeaveNoTemporaryFiles) {
  const std::string input = randomInput(11, Shape::kAllBytes, 60000);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = start({"-S", "64K", "-T", tempDir_}, fds[0], dir_ + "/out", [] {
      const struct rlimit noCore = {0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
    });
    ::close(fds[0]);
    // More than the budget, and the pipe stays open: msort spills and then
    // waits for more input while it holds its temporary files.
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ASSERT_TRUE(waitForTempFile(pid, tempDir_));
    ::kill(pid, sig);
    Result r = finish(pid, dir_ + "/out");
    ::close(fds[1]);
    if (sig == SIGBUS) {
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 9);
      EXPECT_EQ(r.err, "msort: Lesefehler (Eingabe): die Datei wurde beim Lesen kuerzer\n");
    } else {
      EXPECT_EQ(r.signal, sig);
    }
    EXPECT_TRUE(tempDirEmpty()) << sig;
  }
}

// A signal in the middle of the work: a large input in a file, a small
// budget, so that msort makes, writes and merges runs all the time, hit at
// a different moment each time. It ends by that signal, so that morvix sees
// which one, and leaves no file behind.
TEST_F(MsortTest, SignalsMidSortEndByThatSignal) {
  // Sorted in chunks; and a large mapped file counted by fifteen threads
  // whose tables fill up and go out as runs while the others count.
  const struct {
    std::string input;
    std::vector<std::string> args;
  } cases[] = {
      {randomInput(12, Shape::kMixed, 1500000), {"-S", "64K", "--parallel=3"}},
      {manyDistinct(14, 40u << 20), {"-S", "256K", "--parallel=15"}},
  };
  std::mt19937_64 rng(4);
  for (int round = 0; round < 6; ++round) {
    const auto& c = cases[round % 2];
    writeFile(dir_ + "/in", c.input);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-T", tempDir_});
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      int in = ::open((dir_ + "/in").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(in, 0);
      pid_t pid = start(args, in, dir_ + "/out", [] {
        const struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
      });
      ::close(in);
      ASSERT_TRUE(waitForTempFile(pid, tempDir_));
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200000));
      ::kill(pid, sig);
      Result r = finish(pid, dir_ + "/out");
      EXPECT_EQ(r.signal, sig) << "status " << r.status << " " << r.err;
      EXPECT_TRUE(tempDirEmpty()) << sig;
    }
  }
}

// --- Closed standard descriptors -------------------------------------------

// Each closed standard descriptor is /dev/null for msort; none becomes a
// temporary file. Checked while msort holds temporary files (pipe input
// kept open), then at its end.
TEST_F(MsortTest, ClosedStandardDescriptorsBecomeDevNull) {
  const std::string input = randomInput(13, Shape::kAllBytes, 60000);
  const std::string sorted = referenceSort(input, false);
  for (const std::vector<int>& closed : {std::vector<int>{1}, {2}, {1, 2}, {0}, {0, 1, 2}}) {
    SCOPED_TRACE(testing::PrintToString(closed));
    const bool inputClosed = closed[0] == 0;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = start({"-S", "64K", "-T", tempDir_}, fds[0], dir_ + "/out", [&closed] {
      for (int fd : closed) ::close(fd);
    });
    ::close(fds[0]);
    if (!inputClosed) {
      ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
      ASSERT_TRUE(waitForTempFile(pid, tempDir_));
      for (int fd : closed) EXPECT_EQ(descriptorTarget(pid, fd), "/dev/null") << fd;
      EXPECT_EQ(descriptorTarget(pid, 0).rfind("pipe:", 0), 0u);
    }
    ::close(fds[1]);
    Result r = finish(pid, dir_ + "/out");
    EXPECT_EQ(r.status, 0) << r.err;
    const bool outputClosed = std::find(closed.begin(), closed.end(), 1) != closed.end();
    EXPECT_TRUE(r.out == (inputClosed || outputClosed ? "" : sorted));
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(tempDirEmpty());
  }
  // With standard error closed, a failure still ends with its status.
  Result r = run({"-S", "16K", "-T", "/nonexistent/dir"}, input, "", [] { ::close(2); });
  EXPECT_EQ(r.status, 8);
}

}  // namespace
}  // namespace morvix::msort::e2e
