#include "msort_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace morvix::msort::e2e {

std::string msortBinary() {
  const char* env = std::getenv("MSORT_BINARY");
  return env != nullptr && *env != '\0' ? env : MSORT_BINARY;
}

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

std::string randomBytes(std::mt19937_64& rng, size_t n, unsigned alphabet) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(rng() % alphabet);
  return s;
}

namespace {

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

}  // namespace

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

std::string descriptorTarget(pid_t pid, int fd) {
  char target[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), target, sizeof(target));
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

void MsortTest::SetUp() {
  // A msort that fails early must fail the test, not kill it while the
  // test still writes to its pipe.
  ::signal(SIGPIPE, SIG_IGN);
  std::string pattern = (std::filesystem::temp_directory_path() / "msort-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  tempDir_ = dir_ + "/tmp";
  ASSERT_EQ(::mkdir(tempDir_.c_str(), 0700), 0);
}

void MsortTest::TearDown() { std::filesystem::remove_all(dir_); }

pid_t MsortTest::start(const std::vector<std::string>& args, int inFd, const std::string& outPath,
                       const std::function<void()>& inChild) {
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
    ::close(out);
    ::close(err);
    if (inChild) inChild();
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

Result MsortTest::finish(pid_t pid, const std::string& outPath) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  Result r;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  if (std::filesystem::is_regular_file(outPath)) r.out = readFile(outPath);
  r.err = readFile(dir_ + "/err");
  return r;
}

Result MsortTest::run(std::vector<std::string> args, const std::string& input,
                      const std::string& outPath, const std::function<void()>& inChild) {
  writeFile(dir_ + "/in", input);
  int in = ::open((dir_ + "/in").c_str(), O_RDONLY | O_CLOEXEC);
  args.insert(args.begin(), {"-T", tempDir_});
  std::string out = outPath.empty() ? dir_ + "/out" : outPath;
  pid_t pid = start(args, in, out, inChild);
  ::close(in);
  return finish(pid, out);
}

bool MsortTest::tempDirEmpty() const { return std::filesystem::is_empty(tempDir_); }

}  // namespace morvix::msort::e2e
