// End-to-end tests of the msort binary: its output is checked against a
// small reference sort that cuts lines as the program's reader does and
// compares them as unsigned bytes, on random inputs, in memory and with
// budgets that force temporary files and merges in several passes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string msortBinary() {
  const char* env = std::getenv("MSORT_BINARY");
  return env != nullptr && *env != '\0' ? env : MSORT_BINARY;
}

// The reference: a line ends at CR, an LF right after it belongs to the
// line end, everything else is kept; ascending unsigned byte order.
std::string referenceSort(const std::string& input, bool reverse) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r') {
      lines.push_back(line);
      line.clear();
      open = false;
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else {
      line += input[i];
      open = true;
    }
  }
  if (open) lines.push_back(line);
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c != 0 ? c < 0 : a.size() < b.size();
  });
  if (reverse) std::reverse(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

struct Result {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

class MsortTest : public testing::Test {
 protected:
  void SetUp() override {
    // A msort that fails early must fail the test, not kill it while the
    // test still writes to its pipe.
    ::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (std::filesystem::temp_directory_path() / "msort-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    tempDir_ = dir_ + "/tmp";
    ASSERT_EQ(::mkdir(tempDir_.c_str(), 0700), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Starts msort with stdin from `inFd` and stdout to `outPath`; returns the
  // pid.
  pid_t start(const std::vector<std::string>& args, int inFd, const std::string& outPath) {
    std::vector<std::string> all = {msortBinary()};
    all.insert(all.end(), args.begin(), args.end());
    pid_t pid = ::fork();
    if (pid == 0) {
      int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0) _exit(127);
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(inFd, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  Result finish(pid_t pid, const std::string& outPath) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    if (std::filesystem::is_regular_file(outPath)) r.out = readFile(outPath);
    r.err = readFile(dir_ + "/err");
    return r;
  }

  // Runs msort on `input` given as a file on stdin, with -T into the
  // test's temporary directory.
  Result run(std::vector<std::string> args, const std::string& input,
             const std::string& outPath = "") {
    writeFile(dir_ + "/in", input);
    int in = ::open((dir_ + "/in").c_str(), O_RDONLY);
    args.insert(args.begin(), {"-T", tempDir_});
    std::string out = outPath.empty() ? dir_ + "/out" : outPath;
    pid_t pid = start(args, in, out);
    ::close(in);
    return finish(pid, out);
  }

  bool tempDirEmpty() const { return std::filesystem::is_empty(tempDir_); }

  std::string dir_;
  std::string tempDir_;
};

// --- Random inputs -------------------------------------------------------

// kRuns: runs of one line repeated, as in a file of values written in order
// (a run may cross every block, sample and spill boundary of the sorter).
enum class Shape {
  kAllBytes,
  kPrefixes,
  kRepeats,
  kSharedPrefix,
  kRepeatsThenUnique,
  kMixed,
  kRuns
};

std::string lineEnd(std::mt19937_64& rng) {
  switch (rng() % 10) {
    case 0:
      return "\r";
    case 1:
      return "\r\r\n";  // a line, then an empty one
    default:
      return "\r\n";
  }
}

std::string randomBytes(std::mt19937_64& rng, size_t n, unsigned alphabet) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(rng() % alphabet);
  return s;
}

std::string randomLine(std::mt19937_64& rng, Shape shape, const std::vector<std::string>& pool) {
  switch (shape) {
    case Shape::kAllBytes:
      return randomBytes(rng, rng() % 24, 256);  // CR inside cuts the line, as it should
    case Shape::kPrefixes: {
      std::string base = pool[rng() % pool.size()];
      base.resize(rng() % (base.size() + 1));
      if (rng() % 2) base += randomBytes(rng, rng() % 3, 2);  // \0 and \1 after a prefix
      if (rng() % 5 == 0) base += '\n';                       // lone LF inside the line
      return base;
    }
    case Shape::kRepeats:
      return pool[rng() % 7];
    case Shape::kSharedPrefix:
      return "GET /static/assets/images/" + randomBytes(rng, rng() % 4, 3) +
             std::to_string(rng() % 100);
    default:
      return randomLine(rng, static_cast<Shape>(rng() % 4), pool);
  }
}

std::string randomInput(uint64_t seed, Shape shape, size_t lines) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> pool;
  for (int i = 0; i < 40; ++i) pool.push_back(randomBytes(rng, rng() % 30, 256));
  for (std::string& p : pool) std::replace(p.begin(), p.end(), '\r', 'R');
  std::string input;
  if (shape == Shape::kRuns) {
    for (size_t i = 0; i < lines;) {
      std::string line = rng() % 2 ? pool[rng() % 12] : randomLine(rng, Shape::kPrefixes, pool);
      size_t run = std::min<size_t>(lines - i, 1 + rng() % (rng() % 8 == 0 ? 3000 : 40));
      for (size_t k = 0; k < run; ++k) input += line + lineEnd(rng);
      i += run;
    }
    return input;
  }
  for (size_t i = 0; i < lines; ++i) {
    Shape s = shape;
    if (shape == Shape::kRepeatsThenUnique) s = i < lines / 2 ? Shape::kRepeats : Shape::kAllBytes;
    input += randomLine(rng, s, pool) + lineEnd(rng);
  }
  if (rng() % 2) input += randomLine(rng, Shape::kPrefixes, pool);  // last line without end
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
      {"b\r\na", "a\r\nb\r\n"},                          // last line without line end
      {"b\ra\r", "a\r\nb\r\n"},                          // CR alone ends a line
      {"ab\nc\r\nab\r\n", "ab\r\nab\nc\r\n"},            // lone LF is a byte of the line
      {"x\r\r\n", "\r\nx\r\n"},                          // CR CR LF: an empty second line
      {std::string("a\0\r\na\r\n", 7), std::string("a\r\na\0\r\n", 7)},  // 0 kept, prefix first
      {"\xff\r\n\x01\r\n\t\r\n", "\x01\r\n\t\r\n\xff\r\n"},  // unsigned bytes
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
      {Shape::kRuns, {}},                         // counted
      {Shape::kAllBytes, {}},                     // sorted in memory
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

// A mapped file of 64 MiB and more is counted by several threads, each a
// slice of every window; the lines cut at slice and window ends must come
// out as with one thread (whose output the tests above check).
TEST_F(MsortTest, LargeMappedFileCountedByThreadsAsByOne) {
  const std::string block = randomInput(78, Shape::kRuns, 40000);
  std::string input;
  while (input.size() < (66u << 20)) input += block;
  Result one = run({"--parallel=1"}, input);
  ASSERT_EQ(one.status, 0) << one.err;
  for (const char* threads : {"--parallel=2", "--parallel=4"}) {
    Result many = run({threads}, input);
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_TRUE(many.out == one.out) << threads;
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

TEST_F(MsortTest, FullOutputDiskFails) {
  std::string input = randomInput(4, Shape::kAllBytes, 5000);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-S", "16K"}, {"--parallel=1"}}) {
    Result r = run(args, input, "/dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("msort: Schreibfehler"), std::string::npos) << r.err;
    EXPECT_TRUE(tempDirEmpty());
  }
}

TEST_F(MsortTest, ErrorsGiveMessageAndStatus) {
  // Unreadable input: a directory as standard input.
  int in = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(in, 0);
  Result r = finish(start({}, in, dir_ + "/out"), dir_ + "/out");
  ::close(in);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("msort: Lesefehler"), std::string::npos) << r.err;

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string big = randomInput(8, Shape::kAllBytes, 20000);
  const std::vector<Case> cases = {
      {{"-q"}, "unbekannte Option"},
      {{"--sort=fast"}, "unbekannte Option"},
      {{"-S", "lots"}, "ungueltige Speichergroesse"},
      {{"--parallel=none"}, "ungueltige Zahl"},
      {{"input.txt"}, "unerwartetes Argument"},
      {{"-S", "16K", "-T", "/nonexistent/dir"}, "temporaere Datei"},
  };
  for (const Case& c : cases) {
    Result e = run(c.args, big);
    EXPECT_EQ(e.status, 2) << testing::PrintToString(c.args);
    EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
    EXPECT_TRUE(e.out.empty());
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

// A descriptor of msort that points into the temporary directory: a run is
// being written.
bool holdsTempFile(pid_t pid, const std::string& dir) {
  std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fdDir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    char target[4096];
    ssize_t n = ::readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(dir + "/", 0) == 0) {
      found = true;
    }
  }
  ::closedir(d);
  return found;
}

// SIGBUS is what a mapped input that shrinks under msort raises: a read
// error with its message and status 2, not a killed process.
TEST_F(MsortTest, SignalsLeaveNoTemporaryFiles) {
  const std::string input = randomInput(11, Shape::kAllBytes, 60000);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGBUS}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = start({"-S", "64K", "-T", tempDir_}, fds[0], dir_ + "/out");
    ::close(fds[0]);
    // More than the budget, and the pipe stays open: msort spills and then
    // waits for more input while it holds its temporary files.
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holdsTempFile(pid, tempDir_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(holdsTempFile(pid, tempDir_));
    ::kill(pid, sig);
    Result r = finish(pid, dir_ + "/out");
    ::close(fds[1]);
    if (sig == SIGBUS) {
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("Lesefehler (Eingabe)"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.signal, sig);
    }
    EXPECT_TRUE(tempDirEmpty()) << sig;
  }
}

}  // namespace
