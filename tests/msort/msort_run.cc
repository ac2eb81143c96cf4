/*
 * Generates random line inputs and launches msort on them. One generator seeded in randomInput
 * supplies the pool of values, the line contents and the line ends. On the process side, launchOf
 * builds the launch for both paths: start files the child in running_ under its pid until finish
 * waits for it, while runPiped keeps its process local because it must feed the pipe itself.
 */
#include "msort_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace morvix::msort::e2e {

// Byte values run from 0 to alphabet - 1, so 3 gives \0, \1 and \2, and 256 gives every byte. The
// alphabet must not be 0, as it is the divisor.
std::string randomBytes(std::mt19937_64& rng, size_t n, unsigned alphabet) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(rng() % alphabet);
  return s;
}

namespace {

std::string lineEnd(std::mt19937_64& rng) {
  switch (rng() % 10) {
    case 0: return "\r";
    case 1: return "\r\r\n";  // a line, then an empty one
    default: return "\r\n";
  }
}

std::string randomLine(std::mt19937_64& rng, Shape shape, const std::vector<std::string>& pool) {
  switch (shape) {
    case Shape::kAllBytes:
      return randomBytes(rng, rng() % 24, 256);  // CR inside cuts the line, as it should
    case Shape::kPrefixes: {
      std::string base = pool[rng() % pool.size()];
      // Keeps 0 to size() bytes: a value of 5 bytes has six possible lengths. The + 1 also keeps
      // the divisor above zero for an empty value.
      base.resize(rng() % (base.size() + 1));
      if (rng() % 2) base += randomBytes(rng, rng() % 3, 2);  // \0 and \1 after a prefix
      if (rng() % 5 == 0) base += '\n';                       // lone LF inside the line
      return base;
    }
    case Shape::kRepeats: return pool[rng() % 7];
    case Shape::kSharedPrefix:
      return "GET /static/assets/images/" + randomBytes(rng, rng() % 4, 3) +
             std::to_string(rng() % 100);
    // Picks one of the first four enumerators, each of which has its own case above, so the
    // recursion is one level deep. This depends on their order in Shape.
    default: return randomLine(rng, static_cast<Shape>(rng() % 4), pool);
  }
}

}  // namespace

std::string randomInput(uint64_t seed, Shape shape, size_t lines) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> pool;
  for (int i = 0; i < 40; ++i) pool.push_back(randomBytes(rng, rng() % 30, 256));
  // A CR would cut a pool value into several lines; LF may stay, being an ordinary byte.
  for (std::string& p : pool) std::replace(p.begin(), p.end(), '\r', 'R');
  std::string input;
  if (shape == Shape::kRuns) {
    for (size_t i = 0; i < lines;) {
      std::string line = rng() % 2 ? pool[rng() % 12] : randomLine(rng, Shape::kPrefixes, pool);
      // One run in eight, on average, may reach 3000 copies, the others 40; the cap keeps the last
      // run within `lines`.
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

bool holdsTempFile(pid_t pid, const std::string& dir) {
  for (const std::string& target : test::descriptorTargets(pid)) {
    // The slash keeps a sibling such as dir + "2" from matching.
    if (target.rfind(dir + "/", 0) == 0) return true;
  }
  return false;
}

void MsortTest::SetUp() {
  // A msort that fails early must fail the test, not kill it while the
  // test still writes to its pipe.
  ::signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(::mkdir(tempDir_.c_str(), 0700), 0);
}

test::Launch MsortTest::launchOf(std::vector<std::string> args, const std::string& outPath,
                                 const std::function<void()>& inChild) const {
  test::Launch l;
  l.program = "msort";
  l.arguments = std::move(args);
  l.output = test::Stream::file(outPath);
  l.errors = test::Stream::file(dir_ + "/err");
  if (inChild) {
    // Captures a copy, since the parameter is a reference that may end before the launch does.
    l.inChild = [inChild] {
      inChild();
      return true;
    };
  }
  return l;
}

pid_t MsortTest::start(const std::vector<std::string>& args, int inFd, const std::string& outPath,
                       const std::function<void()>& inChild) {
  test::Launch l = launchOf(args, outPath, inChild);
  l.input = test::Stream::of(inFd);
  test::Running running = test::start(l);
  // Read before the move below, which gives the process to running_.
  pid_t pid = running.pid();
  running_.emplace(pid, std::move(running));
  return pid;
}

// Works once per pid: the entry is erased, so a second call adds a failure and returns status -1.
// outPath serves only that message.
Result MsortTest::finish(pid_t pid, const std::string& outPath) {
  auto running = running_.find(pid);
  if (running == running_.end()) {
    ADD_FAILURE() << "no msort " << pid << " of this test, for " << outPath;
    return {};
  }
  test::RunResult ended = running->second.wait();
  running_.erase(running);
  return Result{ended.exitStatus, ended.signal, ended.console, ended.errors};
}

Result MsortTest::run(std::vector<std::string> args, const std::string& input,
                      const std::string& outPath, const std::function<void()>& inChild) {
  writeFile(dir_ + "/in", input);
  int in = ::open((dir_ + "/in").c_str(), O_RDONLY | O_CLOEXEC);
  // Goes in front, so that a test's own -T comes later on the command line.
  args.insert(args.begin(), {"-T", tempDir_});
  std::string out = outPath.empty() ? dir_ + "/out" : outPath;
  pid_t pid = start(args, in, out, inChild);
  ::close(in);
  return finish(pid, out);
}

Result MsortTest::runPiped(std::vector<std::string> args, const std::string& input,
                           const std::function<void()>& inChild) {
  args.insert(args.begin(), {"-T", tempDir_});
  test::Launch l = launchOf(args, dir_ + "/out", inChild);
  l.inputPipe = true;
  test::Running running = test::start(l);
  running.writeInput(input);  // a msort that fails early stops reading
  // Without this end of input msort would keep reading and the wait below would not return.
  running.closeInput();
  test::RunResult ended = running.wait();
  return Result{ended.exitStatus, ended.signal, ended.console, ended.errors};
}

bool MsortTest::tempDirEmpty() const { return std::filesystem::is_empty(tempDir_); }

}  // namespace morvix::msort::e2e
