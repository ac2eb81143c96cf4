#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "support/files.h"
#include "support/paths.h"
#include "support/system.h"

extern char** environ;

namespace morvix::test {
namespace {

// argv and envp made before the fork: the child only makes system calls.
struct Exec {
  std::string program;
  std::vector<std::string> argumentStore, environmentStore;
  std::vector<char*> argv, envp;
};

Exec prepare(const Launch& launch) {
  Exec e;
  e.program = programPath(launch.program);
  e.argumentStore.push_back(e.program);
  e.argumentStore.insert(e.argumentStore.end(), launch.arguments.begin(), launch.arguments.end());
  if (launch.emptyEnvironment) {
    for (const auto& [key, value] : launch.environment) {
      if (value) e.environmentStore.push_back(key + "=" + *value);
    }
  } else {
    e.environmentStore = environmentWith(launch.environment);
  }
  for (std::string& a : e.argumentStore) e.argv.push_back(a.data());
  e.argv.push_back(nullptr);
  for (std::string& v : e.environmentStore) e.envp.push_back(v.data());
  e.envp.push_back(nullptr);
  return e;
}

// The child's side, from the fork to the exec. `streams` are put on 0, 1, 2;
// with `terminal`, the first becomes the controlling terminal of a new session.
[[noreturn]] void execChild(const Exec& e, const Launch& launch, const int streams[3],
                            bool terminal) {
  if (terminal && (::setsid() < 0 || ::ioctl(streams[0], TIOCSCTTY, 0) != 0)) ::_exit(125);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(streams[fd], fd) < 0) ::_exit(125);
  }
  // As a shell starts a program: default SIGPIPE, no signal blocked.
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!launch.directory.empty() && ::chdir(launch.directory.c_str()) != 0) ::_exit(125);
  if (launch.inChild && !launch.inChild()) ::_exit(125);
  // Nothing else of the test process reaches the program: the descriptors
  // it has beyond the standard ones are those it opens.
  if (::close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  }
  ::execve(e.program.c_str(), e.argv.data(), e.envp.data());
  ::_exit(126);
}

int openStream(const Stream& stream, int flags) {
  if (stream.descriptor >= 0) return stream.descriptor;
  int fd = ::open(stream.path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::runtime_error("cannot open " + stream.path.string() + ": " + std::strerror(errno));
  }
  return fd;
}

// The file "<directory><tag><suffix>" beside the working directory.
fs::path besideDirectory(const Launch& launch, const std::string& suffix) {
  fs::path dir = launch.directory.empty() ? fs::current_path() : launch.directory;
  return dir.parent_path() / (dir.filename().string() + launch.tag + suffix);
}

// Waits for the end of `pid`, which must be this process's child.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw std::runtime_error("cannot wait for the program: " + std::string(std::strerror(errno)));
  }
  return status;
}

RunResult resultOf(int status) {
  RunResult result;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// The bytes of a captured stream: only a regular file is read back (not,
// say, /dev/full or /dev/null).
std::string captured(const std::optional<fs::path>& path) {
  if (!path || !fs::is_regular_file(*path)) return "";
  return readFile(*path);
}

}  // namespace

std::vector<std::string> environmentWith(const EnvironmentChanges& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env.erase("COMSPEC");
  for (const auto& [key, value] : changes) {
    if (value) {
      env[key] = *value;
    } else {
      env.erase(key);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  return entries;
}

Running::Running(pid_t pid, std::optional<fs::path> console, std::optional<fs::path> errors,
                 int input)
    : pid_(pid), console_(std::move(console)), errors_(std::move(errors)), input_(input) {}

Running::Running(Running&& other) noexcept
    : pid_(other.pid_),
      console_(std::move(other.console_)),
      errors_(std::move(other.errors_)),
      input_(other.input_),
      status_(other.status_) {
  other.pid_ = -1;
  other.input_ = -1;
}

Running::~Running() {
  closeInput();
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

std::string Running::console() const { return captured(console_); }

bool Running::exited() {
  if (status_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_.has_value();
}

RunResult Running::wait(double seconds) {
  bool timedOut = false;
  if (!status_ && seconds > 0 && !waitFor([&] { return exited(); }, seconds)) {
    ::kill(pid_, SIGKILL);
    timedOut = true;
  }
  if (!status_) status_ = reap(pid_);
  RunResult result = resultOf(*status_);
  result.timedOut = timedOut;
  result.console = captured(console_);
  result.errors = captured(errors_);
  return result;
}

bool Running::writeInput(std::string_view bytes) {
  if (input_ < 0) return false;
  // A program that stopped reading makes the write fail (EPIPE), instead of
  // ending the test by SIGPIPE.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  while (!bytes.empty()) {
    ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  return bytes.empty();
}

void Running::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

Running start(const Launch& launch) {
  Exec e = prepare(launch);
  std::vector<int> opened;  // closed in the test process once the child has them
  auto openFor = [&](const Stream& stream, int flags) {
    int fd = openStream(stream, flags);
    if (stream.descriptor < 0) opened.push_back(fd);
    return fd;
  };
  auto closeOpened = [&] {
    for (int fd : opened) ::close(fd);
  };
  std::optional<fs::path> console, errors;
  int streams[3];
  int feed = -1;
  try {
    if (launch.inputPipe) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      streams[0] = ends[0];
      opened.push_back(ends[0]);
      feed = ends[1];
    } else {
      streams[0] = openFor(launch.input, O_RDONLY);
    }
    Stream out = launch.output.value_or(Stream::file(besideDirectory(launch, ".console")));
    if (out.descriptor < 0) console = out.path;
    streams[1] = openFor(out, O_WRONLY | O_CREAT | O_TRUNC);
    if (launch.errorsToConsole) {
      streams[2] = streams[1];
    } else {
      Stream err = launch.errors.value_or(Stream::file(besideDirectory(launch, ".errors")));
      if (err.descriptor < 0) errors = err.path;
      streams[2] = openFor(err, O_WRONLY | O_CREAT | O_TRUNC);
    }
  } catch (...) {
    closeOpened();
    if (feed >= 0) ::close(feed);
    throw;
  }
  pid_t pid = ::fork();
  if (pid == 0) execChild(e, launch, streams, false);
  closeOpened();
  if (pid < 0) {
    if (feed >= 0) ::close(feed);
    throw std::runtime_error("fork failed");
  }
  return Running(pid, console, errors, feed);
}

RunResult runToEnd(const Launch& launch) { return start(launch).wait(); }

TerminalRun::TerminalRun(const Launch& launch, bool bytesAsShown) {
  Exec e = prepare(launch);
  if (::openpty(&leader_, &follower_, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  ::fcntl(leader_, F_SETFD, FD_CLOEXEC);
  ::fcntl(follower_, F_SETFD, FD_CLOEXEC);
  if (bytesAsShown) {
    struct termios settings {};
    ::tcgetattr(follower_, &settings);
    settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
    ::tcsetattr(follower_, TCSANOW, &settings);
  }
  ::tcgetattr(follower_, &atStart_);
  const int streams[3] = {follower_, follower_, follower_};
  pid_ = ::fork();
  if (pid_ == 0) execChild(e, launch, streams, true);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  if (leader_ >= 0) ::close(leader_);
  if (follower_ >= 0) ::close(follower_);
}

bool TerminalRun::readSome(int milliseconds) {
  struct pollfd p {
    leader_, POLLIN, 0
  };
  if (::poll(&p, 1, milliseconds) <= 0) return false;
  char buffer[4096];
  ssize_t n = ::read(leader_, buffer, sizeof buffer);
  if (n <= 0) return false;
  shown_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool TerminalRun::readUntil(const std::string& text, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (shown_.find(text) == std::string::npos) {
    if (readSome(20)) continue;
    // The test holds the program's side open too, so the end of the program
    // shows as its exit, not as the end of the terminal.
    if (exited()) {
      while (readSome(0)) {
      }
      return shown_.find(text) != std::string::npos;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

void TerminalRun::type(const std::string& keys) {
  if (::write(leader_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("typing failed");
  }
}

bool TerminalRun::answerKeyPrompt() {
  // A key that comes while the prompt still discards the keys typed ahead
  // is lost, so one more is typed while the program has not ended.
  for (int key = 0; key < 20; ++key) {
    if (!waitFor([&] { return exited() || systemCallOf(pid_) == 0; }, 30)) return false;
    if (exited()) return true;
    type("x");
    if (waitFor([&] { return exited(); }, 1)) return true;
  }
  return false;
}

struct termios TerminalRun::settings() const {
  struct termios now {};
  ::tcgetattr(follower_, &now);
  return now;
}

int TerminalRun::typedAhead() const {
  int queued = -1;
  return ::ioctl(follower_, FIONREAD, &queued) == 0 ? queued : -1;
}

bool TerminalRun::exited() {
  if (!waited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) waited_ = true;
  return waited_;
}

RunResult TerminalRun::wait(double seconds) {
  if (!waitFor([&] { return exited(); }, seconds)) {
    std::cerr << "the program did not end; the terminal shows:\n" << shown_ << "\n";
    ::kill(pid_, SIGKILL);
    status_ = reap(pid_);
    waited_ = true;
    RunResult result;
    result.timedOut = true;
    result.console = shown_;
    return result;
  }
  // What the terminal still holds; its last bytes may reach the test's side
  // a moment after the program's end.
  while (readSome(50)) {
  }
  RunResult result = resultOf(status_);
  result.console = shown_;
  return result;
}

}  // namespace morvix::test
