// Unit tests of msort's parts: line splitting across blocks, sizes, the
// record sort, the hash counter, growing buffers, what an address-space
// limit leaves, the plan of merge passes, and the crew of kept threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "msort/hashcount.h"
#include "msort/lines.h"
#include "msort/memory.h"
#include "msort/options.h"
#include "msort/process.h"
#include "msort/records.h"
#include "msort/runs.h"
#include "msort/threads.h"

namespace morvix::msort {
namespace {

// Splits `input` fed in blocks ending at the given cut positions, the way
// the sorter does (keeping the unsplit tail), and returns the lines; with
// `runs`, by splitRuns, each run given as its lines.
std::vector<std::string> splitInBlocks(const std::string& input, std::vector<size_t> cuts,
                                       bool runs = false) {
  cuts.push_back(input.size());
  std::vector<std::string> lines;
  std::string buffer;
  size_t pos = 0;
  size_t scan = 0;
  bool skipLf = false;
  size_t fed = 0;
  for (size_t cut : cuts) {
    buffer.append(input, fed, cut - fed);
    fed = cut;
    bool eof = fed == input.size();
    const auto* buf = reinterpret_cast<const uint8_t*>(buffer.data());
    if (runs) {
      splitRuns(buf, buffer.size(), eof, pos, scan, skipLf,
                [&](size_t start, size_t size, uint32_t count) {
                  lines.insert(lines.end(), count, buffer.substr(start, size));
                  return true;
                });
    } else {
      splitLines(buf, buffer.size(), eof, pos, scan, skipLf, [&](size_t start, size_t size) {
        lines.emplace_back(buffer, start, size);
        return true;
      });
    }
  }
  return lines;
}

TEST(SplitLines, LineRules) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\r\n", {"a\nb"}},
      {"a\n\rb\r\n", {"a\n", "b"}},
      {"\r\r\n", {"", ""}},
      {"\r\n\r\n", {"", ""}},
      {"x\r\n\n", {"x", "\n"}},
      {std::string("a\0b\r\n\x1a\xff", 7), {std::string("a\0b", 3), "\x1a\xff"}},
      {"\n\n\n", {"\n\n\n"}},
      // Runs of equal lines, as splitRuns finds them.
      {"a\r\na\r\na\r\nb\r\nb", {"a", "a", "a", "b", "b"}},
      {"\r\n\r\n\r\n", {"", "", ""}},
      {"a\ra\r\na\r\na\ra", {"a", "a", "a", "a", "a"}},
      {"ab\r\nab\r\na\r\nab\r\nabc\r\n", {"ab", "ab", "a", "ab", "abc"}},
      {"xy\r\nxy\r\nxy\r\r\nxy\r\n", {"xy", "xy", "xy", "", "xy"}},
      {"q\r\nq\r\nq\r\nq\r", {"q", "q", "q", "q"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitInBlocks(c.input, {}), c.lines) << testing::PrintToString(c.input);
    EXPECT_EQ(splitInBlocks(c.input, {}, true), c.lines) << testing::PrintToString(c.input);
  }
}

TEST(SplitLines, EveryBlockBoundaryGivesTheSameLines) {
  const std::string input =
      "ab\r\n\r\ncd\r\re\nf\r\n\r\n\nx\r\r\n\r\nzz\r\nzz\r\nzz\r\n\r\n\r\nzz\rzz\r\ny";
  const std::vector<std::string> whole = splitInBlocks(input, {});
  for (size_t i = 0; i <= input.size(); ++i) {
    for (size_t j = i; j <= input.size(); ++j) {
      EXPECT_EQ(splitInBlocks(input, {i, j}), whole) << "cuts " << i << ", " << j;
      EXPECT_EQ(splitInBlocks(input, {i, j}, true), whole) << "runs, cuts " << i << ", " << j;
    }
  }
}

TEST(SplitLines, RefusedLineIsOfferedAgain) {
  const std::string input = "a\r\nbb\r\nccc";
  const auto* buf = reinterpret_cast<const uint8_t*>(input.data());
  size_t pos = 0;
  size_t scan = 0;
  bool skipLf = false;
  std::vector<std::string> lines;
  auto takeOne = [&](size_t start, size_t size) {
    if (lines.size() % 2 == 1) {
      lines.emplace_back("refused");
      return false;
    }
    lines.emplace_back(input, start, size);
    return true;
  };
  while (!splitLines(buf, input.size(), true, pos, scan, skipLf, takeOne)) {
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "refused", "bb", "refused", "ccc"}));

  // A refused run is offered again whole.
  const std::string repeated = "a\r\nbb\r\nbb\r\nbb\r\nc";
  buf = reinterpret_cast<const uint8_t*>(repeated.data());
  pos = scan = 0;
  lines.clear();
  auto takeRun = [&](size_t start, size_t size, uint32_t count) {
    if (lines.size() % 2 == 1) {
      lines.emplace_back("refused");
      return false;
    }
    lines.push_back(repeated.substr(start, size) + " x" + std::to_string(count));
    return true;
  };
  while (!splitRuns(buf, repeated.size(), true, pos, scan, skipLf, takeRun)) {
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"a x1", "refused", "bb x3", "refused", "c x1"}));
}

TEST(ParseSize, SuffixesAndErrors) {
  const uint64_t kPhysical = 1000 * 1024;
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
  };
  const Case cases[] = {
      {"10", 10 * 1024},     {"10K", 10 * 1024},
      {"3M", 3ull << 20},    {"2G", 2ull << 30},
      {"1T", 1ull << 40},    {"100b", 100},
      {"50%", 500 * 1024},   {"0", std::nullopt},
      {"", std::nullopt},    {"M", std::nullopt},
      {"12X", std::nullopt}, {"101%", std::nullopt},
      {"-5M", std::nullopt}, {"99999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSize(c.text, kPhysical), c.bytes) << c.text;
}

TEST(ParseOptions, ShortLongAndBundled) {
  Options o = parseOptions({"-rS", "2M", "-T/x", "--parallel=3"});
  EXPECT_TRUE(o.reverse);
  EXPECT_EQ(o.budget, 2u << 20);
  EXPECT_EQ(o.tempDir, "/x");
  EXPECT_EQ(o.threads, 3u);
  Options p = parseOptions({"--buffer-size=1K", "--temporary-directory", "/y", "--parallel", "1"});
  EXPECT_EQ(p.budget, kMinBudget);  // raised to the smallest workable budget
  EXPECT_EQ(p.tempDir, "/y");
  EXPECT_EQ(p.threads, 1u);
  EXPECT_FALSE(p.reverse);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"-x"},
                                              {"--frobnicate"},
                                              {"-S"},
                                              {"-S", "zz"},
                                              {"--parallel=0"},
                                              {"file.txt"},
                                              {"--reverse=yes"}}) {
    EXPECT_ANY_THROW(parseOptions(bad)) << testing::PrintToString(bad);
  }
}

// Random lines with long shared prefixes, zero bytes and prefixes of each
// other: the shapes that break key-based sorts.
std::vector<std::string> trickyLines(std::mt19937_64& rng, size_t n) {
  std::vector<std::string> lines;
  const std::string prefix = "/api/v1/users/0000000000/";
  for (size_t i = 0; i < n; ++i) {
    std::string line;
    switch (rng() % 4) {
      case 0: line = prefix.substr(0, rng() % prefix.size()); break;
      case 1: line = prefix + std::to_string(rng() % 50); break;
      case 2: line.assign(rng() % 20, '\0'); break;
      default:
        for (size_t k = rng() % 12; k > 0; --k) line += static_cast<char>(rng() % 3);
        break;
    }
    if (rng() % 3 == 0) line += static_cast<char>(rng() % 256);
    lines.push_back(line);
  }
  return lines;
}

// Sorts `lines` with sortRecords and checks the order against a comparison
// sort and the keys against the lines.
void expectSortedLikeStrings(std::vector<std::string> lines, const std::string& name) {
  std::string base;
  std::vector<Record> records;
  for (const std::string& line : lines) {
    const auto* p = reinterpret_cast<const uint8_t*>(line.data());
    records.push_back({lineKey(p, line.size()), static_cast<uint32_t>(base.size()),
                       static_cast<uint32_t>(line.size())});
    base += line;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(base.data());
  sortRecords(records.data(), records.size(), data);
  std::vector<std::string> got;
  for (const Record& r : records) {
    got.emplace_back(base, r.off, r.len);
    EXPECT_EQ(r.key, lineKey(data + r.off, r.len)) << name;
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_TRUE(got == lines) << name;
}

TEST(SortRecords, MatchesComparisonSort) {
  std::mt19937_64 rng(7);
  for (size_t n : {0, 1, 2, 23, 24, 25, 300, 20000}) {
    expectSortedLikeStrings(trickyLines(rng, n), "n = " + std::to_string(n));
  }
}

// A distribution pass only visits the buckets between the smallest and the
// largest byte of its group: groups whose bytes sit at the ends of the range
// (0, 255, bytes above 127), in two neighbouring values, or that differ
// only deep inside long equal starts, and count lines (a right-aligned count
// after shared spaces) whose order decides on every byte of the count.
TEST(SortRecords, GroupsOfEveryByteRange) {
  std::mt19937_64 rng(11);
  struct Case {
    std::string name;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases;
  auto add = [&cases](std::string name, std::vector<std::string> lines) {
    cases.push_back({std::move(name), std::move(lines)});
  };
  auto lastByteFrom = [&rng](const std::string& start, unsigned lo, unsigned hi, size_t n) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < n; ++i)
      lines.push_back(start + static_cast<char>(lo + rng() % (hi - lo + 1)));
    return lines;
  };
  for (size_t depth : {0, 3, 7, 8, 15, 1000}) {
    const std::string start(depth, 'x');
    add("all bytes after " + std::to_string(depth), lastByteFrom(start, 0, 255, 600));
    add("bytes 0 and 255 after " + std::to_string(depth), [&] {
      std::vector<std::string> lines;
      for (int i = 0; i < 300; ++i) lines.push_back(start + static_cast<char>(rng() % 2 ? 255 : 0));
      return lines;
    }());
    add("bytes above 127 after " + std::to_string(depth), lastByteFrom(start, 128, 255, 600));
    add("two neighbouring bytes after " + std::to_string(depth),
        lastByteFrom(start, 200, 201, 100));
  }
  {
    std::vector<std::string> lines;
    for (size_t n = 0; n <= 300; ++n) lines.push_back(std::string(n, ' '));
    for (size_t n = 0; n <= 40; ++n) lines.push_back(std::string(n, ' ') + '\0');
    std::shuffle(lines.begin(), lines.end(), rng);
    add("only spaces", lines);
  }
  {
    std::string longest;
    for (int i = 0; i < 200; ++i) longest += static_cast<char>(rng() % 2 ? 0xe9 : ' ');
    std::vector<std::string> lines;
    for (size_t n = 0; n <= longest.size(); ++n) lines.push_back(longest.substr(0, n));
    for (int i = 0; i < 100; ++i) lines.push_back(longest.substr(0, rng() % 200) + '\x7f');
    std::shuffle(lines.begin(), lines.end(), rng);
    add("prefixes of one line", lines);
  }
  {
    std::vector<std::string> lines;
    for (int i = 0; i < 20000; ++i) {
      const uint64_t count = rng() % 3 == 0 ? 1 : uint64_t{1} << (rng() % 23);
      std::string number = std::to_string(count + rng() % 10);
      std::string value = "/page-" + std::to_string(rng() % 5000);
      if (rng() % 4 == 0) value += "\xc3\xa4";
      lines.push_back(std::string(7 - std::min<size_t>(7, number.size()), ' ') + number + ' ' +
                      value);
    }
    add("count lines", lines);
  }
  for (const Case& c : cases) expectSortedLikeStrings(c.lines, c.name);
}

TEST(HashCounter, CountsAndRefusesBeyondItsLimit) {
  HashCounter counter(64 * 1024);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) words.push_back("w" + std::to_string(i % 700));
  for (const std::string& w : words) {
    ASSERT_TRUE(counter.add(reinterpret_cast<const uint8_t*>(w.data()), w.size()));
  }
  EXPECT_EQ(counter.distinct(), 700u);
  EXPECT_EQ(counter.total(), 3000u);
  counter.sort();
  std::string previous;
  uint64_t sum = 0;
  for (const Record& r : counter.records()) {
    std::string line(reinterpret_cast<const char*>(counter.base()) + r.off, r.len);
    EXPECT_LT(previous, line);
    previous = line;
    sum += counter.countOf(r);
  }
  EXPECT_EQ(sum, 3000u);

  HashCounter small(16 * 1024);
  size_t added = 0;
  std::string line(100, 'x');
  for (int i = 0; i < 1000; ++i) {
    line.replace(0, 4, std::to_string(1000 + i));
    if (!small.add(reinterpret_cast<const uint8_t*>(line.data()), line.size())) break;
    ++added;
  }
  EXPECT_GT(added, 0u);
  EXPECT_LT(added, 1000u);
  EXPECT_LE(small.memoryUse(), 16u * 1024);

  // A large limit is not taken up front: the memory follows the lines.
  HashCounter large(uint64_t{64} << 30);
  for (const std::string& w : words) {
    ASSERT_TRUE(large.add(reinterpret_cast<const uint8_t*>(w.data()), w.size()));
  }
  EXPECT_LT(large.memoryUse(), 256u * 1024);
}

TEST(BigBuffer, GrowKeepsTheBytes) {
  BigBuffer buffer(100 * 1024, Pages::kHugeLater);
  for (size_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = static_cast<uint8_t>(i * 7);
  buffer.adviseHuge();
  // Past the size of huge pages, and again.
  for (size_t size : {size_t{5} << 20, size_t{13} << 20}) {
    ASSERT_TRUE(buffer.grow(size));
    ASSERT_EQ(buffer.size(), size);
    for (size_t i = 0; i < 100 * 1024; ++i) {
      ASSERT_EQ(buffer.data()[i], static_cast<uint8_t>(i * 7)) << i;
    }
    EXPECT_EQ(buffer.data()[size - 1], 0);
    buffer.data()[size - 1] = 1;
  }
  BigBuffer empty;
  ASSERT_TRUE(empty.grow(4096));
  EXPECT_EQ(empty.data()[4095], 0);
}

// What the budget and the threads get from the room an address-space limit
// leaves: all of it fits, with the fixed room and the threads' stacks.
TEST(FitAddressSpace, BudgetAndThreadsFitInTheRoom) {
  constexpr uint64_t kMiB = 1 << 20;
  constexpr uint64_t kStack = 8 * kMiB + 4096;
  struct Case {
    uint64_t budget;
    unsigned threads;
    uint64_t room;
    unsigned wantThreads;
    bool kept;  // the budget fits as it is
  };
  const Case cases[] = {
      {6ull << 30, 15, 2900 * kMiB, 15, false},  // ulimit -v 3000000: every thread
      {6ull << 30, 15, 95 * kMiB, 3, false},     // 100 MB: a quarter for the threads
      {32 * kMiB, 2, 95 * kMiB, 2, true},        // a small budget as asked
      {6ull << 30, 15, 12 * kMiB, 1, false},     // no room for a second stack
      {6ull << 30, 1, kLeastRoom, 1, false},     // the least that msort sorts in
  };
  for (const Case& c : cases) {
    Fit fit = fitAddressSpace(c.budget, c.threads, c.room, kStack);
    EXPECT_TRUE(fit.fits) << c.room;
    EXPECT_EQ(fit.threads, c.wantThreads) << c.room;
    EXPECT_LE(fit.budget, c.budget);
    EXPECT_GE(fit.budget, kMinBudget);
    EXPECT_LE(fit.budget + (fit.threads - 1) * (kStack + kThreadRoom) +
                  std::min(kFixedRoom, std::max(kLeastFixedRoom, c.room / 2)),
              c.room)
        << c.room;
    EXPECT_EQ(fit.budget == c.budget, c.kept) << c.room;
  }
  EXPECT_FALSE(fitAddressSpace(1 << 30, 4, kLeastRoom - 1, kStack).fits);
}

// The fan-in of a merge: blocks of at least 1/64 of the budget (4 KiB to
// 1 MiB), no more runs than descriptors, never fewer than two.
TEST(MergeFanIn, BoundedByMemoryAndDescriptors) {
  struct Case {
    uint64_t budget;
    size_t maxOpen;
    size_t fanIn;
  };
  const Case cases[] = {
      {16 << 10, 1000, 4},       // -S 16K: four blocks of 4 KiB
      {16 << 10, 15, 4},         // and RLIMIT_NOFILE of 16
      {1 << 20, 1000, 64},       // blocks of 16 KiB
      {1ull << 30, 1000, 1000},  // blocks of 1 MiB: the descriptors decide
      {1ull << 30, 6, 6},        // few descriptors
      {16 << 10, 1, 2},          // at least two, also without descriptors
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mergeFanIn(c.budget, leastMergeBlock(c.budget), c.maxOpen), c.fanIn)
        << c.budget << " " << c.maxOpen;
  }
}

// Passes over the smallest runs until one merge takes the rest: each pass
// merges as many runs as the fan-in allows, the last only as many as leave
// exactly the fan-in for the final merge.
TEST(MergePasses, LeaveOneFullMerge) {
  EXPECT_EQ(mergePasses(0, 4), std::vector<size_t>{});
  EXPECT_EQ(mergePasses(4, 4), std::vector<size_t>{});
  EXPECT_EQ(mergePasses(5, 4), std::vector<size_t>{2});
  EXPECT_EQ(mergePasses(10, 4), (std::vector<size_t>{4, 4}));
  EXPECT_EQ(mergePasses(11, 4), (std::vector<size_t>{4, 4, 2}));
  EXPECT_EQ(mergePasses(300, 2).size(), 298u);
  for (size_t fanIn = 2; fanIn <= 20; ++fanIn) {
    for (size_t runs = 0; runs <= 400; ++runs) {
      const std::vector<size_t> passes = mergePasses(runs, fanIn);
      size_t left = runs;
      for (size_t i = 0; i < passes.size(); ++i) {
        ASSERT_GE(passes[i], 2u) << runs << " " << fanIn;
        ASSERT_LE(passes[i], fanIn) << runs << " " << fanIn;
        if (i + 1 < passes.size()) {
          ASSERT_EQ(passes[i], fanIn) << runs << " " << fanIn;
        }
        left -= passes[i] - 1;
      }
      EXPECT_EQ(left, std::min(runs, fanIn)) << runs << " " << fanIn;
    }
  }
}

// Every index of every round runs once, on at most the crew's threads,
// before run() returns; rounds of other sizes follow each other, also
// after stop(); a crew of one thread does all here.
TEST(Crew, EveryIndexOnceOnAtMostItsThreads) {
  for (size_t threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    Crew crew(threads);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    for (size_t n : {0, 1, 3, 4, 9, 200, 2}) {
      for (int again = 0; again < 2; ++again) {
        std::vector<std::atomic<int>> runs(n);
        crew.run(n, [&](size_t i) {
          ++runs[i];
          std::lock_guard lock(mutex);
          seen.insert(std::this_thread::get_id());
        });
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << n << " " << i;
        if (again == 0) crew.stop();
      }
    }
    EXPECT_LE(seen.size(), threads);
    if (threads == 1) {
      EXPECT_EQ(seen.count(std::this_thread::get_id()), 1u);
    }
  }
}

// begin() hands the work out while this thread does its own; finish() does
// what is left and rethrows the error of the lowest index that failed;
// abandon() leaves what was not taken and returns only when nothing runs.
TEST(Crew, BeginFinishAndAbandon) {
  Crew crew(4);
  std::atomic<int> done{0};
  auto work = [&](size_t i) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++done;
    if (i == 7 || i == 5) throw std::runtime_error("failed " + std::to_string(i));
  };
  crew.begin(40, work);
  int mine = 0;
  for (int i = 0; i < 1000; ++i) mine += i;
  try {
    crew.finish();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed 5");
  }
  EXPECT_EQ(done.load(), 40);
  EXPECT_EQ(mine, 499500);

  done = 0;
  auto slow = [&](size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++done;
  };
  crew.begin(1000, slow);
  crew.abandon();
  const int after = done.load();
  EXPECT_LT(after, 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(done.load(), after);
  // The crew goes on with the next round.
  std::atomic<int> next{0};
  crew.run(10, [&](size_t) { ++next; });
  EXPECT_EQ(next.load(), 10);
}

}  // namespace
}  // namespace morvix::msort
