/*
 * Runs programs as child processes for tests and inspects what they leave: console text, exit
 * status, files and /proc entries. start() forks a child that writes to files beside its run
 * directory and returns a Running; TerminalRun does the same over a pseudo-terminal and gathers
 * the output in shown_. Both keep the status from the first successful waitpid, because a child
 * can be reaped just once, and both kill and reap in the destructor if no status was kept. The
 * remaining helpers poll conditions, prepare scripts and programs, probe the machine and compare
 * results.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace morvix::reliability {
namespace {

// The same wording stands in kReportLine, spaces included, so a change to one needs the other:
// countReports() searches for this text alone, endsWithReport() uses both.
const std::string kReportTail = " in Zeile Keine Zeilennummer in Modul MORVIX   an Adresse ";
const std::regex kReportLine("\r\n[^\r\n]+ in Zeile Keine Zeilennummer in Modul MORVIX   an "
                             "Adresse [0-9A-F]{4}:[0-9A-F]{4}\r\n");

std::vector<std::string> environmentFor(const Launch& launch) {
  return e2e::environmentWith(launch.environment);
}

// Runs between fork and exec and leaves only through execve or _exit, which skips the parent's
// exit handlers and does not flush its copied stdio buffers a second time. Status 125 means the
// setup failed, 126 that execve did.
[[noreturn]] void execInChild(const Launch& launch, const std::string& program,
                              std::vector<std::string>& env, const fs::path& console,
                              const fs::path& errors) {
  int in = ::open(launch.input.c_str(), O_RDONLY);
  int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // With errorsToConsole both streams share one open file and thus one offset, so their writes
  // follow each other. Opening the console a second time would let them overwrite each other.
  int err = launch.errorsToConsole ? out : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) ::_exit(125);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  // Nothing else of the test process reaches the program: the handles it
  // has are the ones it opens.
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  // The files above were opened before this, so a relative input path counts from the test's own
  // directory, while a relative program path containing a slash counts from launch.directory.
  if (::chdir(launch.directory.c_str()) != 0) ::_exit(125);
  // The hook comes last so that a file size limit or a change of user it makes does not affect
  // opening the console files or entering the directory.
  if (launch.inChild && !launch.inChild()) ::_exit(125);
  // execve takes an array of pointers ended by a null. They point into the strings of env, which
  // must not change or go away before the call.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  ::execve(program.c_str(), argv, envp.data());
  ::_exit(126);
}

}  // namespace

const std::string kBanner =
    "\r\n"
    "Morvix - Logs von Quobal analysieren.\r\n"
    "(c) 2007 Morvix-Entwickler. Version 1.02 vom 09. Juli 2007.\r\n"
    "Siehe auch https://morvix.example.org/doku/\r\n";

std::string binPath(const std::string& name) { return e2e::binDir() + "/" + name; }
std::string probePath() { return MORVIX_FD_PROBE; }

Running::Running(Running&& other) noexcept
    : pid_(other.pid_),
      console_(std::move(other.console_)),
      errors_(std::move(other.errors_)),
      status_(other.status_) {
  // Leaves the moved-from object without a child, so its destructor does not kill the process that
  // the new object now owns.
  other.pid_ = -1;
}

Running::~Running() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

std::string Running::console() const { return readFile(console_); }

bool Running::exited() {
  if (status_) return true;
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child still runs, so the status is stored only once
  // the child has been reaped.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_.has_value();
}

RunResult Running::wait() {
  // An earlier exited() may already have reaped the child; a second waitpid would then fail, so
  // the stored status is used.
  if (!status_) {
    int status = 0;
    // A signal can interrupt waitpid, hence the repeat.
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    status_ = status;
  }
  RunResult result;
  if (WIFEXITED(*status_)) result.exitStatus = WEXITSTATUS(*status_);
  if (WIFSIGNALED(*status_)) result.signal = WTERMSIG(*status_);
  result.console = readFile(console_);
  result.errors = readFile(errors_);
  return result;
}

Running start(const Launch& launch) {
  std::string program = launch.program;
  if (program.find('/') == std::string::npos) program = binPath(program);
  std::vector<std::string> env = environmentFor(launch);
  fs::path dir = launch.directory;
  // The output files lie next to the run directory, which keeps them out of a snapshot() of it.
  // For directory /t/run and tag "-2" the console is /t/run-2.console. Two runs in one directory
  // need different tags, since each start truncates its files.
  fs::path console = dir.parent_path() / (dir.filename().string() + launch.tag + ".console");
  fs::path errors = dir.parent_path() / (dir.filename().string() + launch.tag + ".errors");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) execInChild(launch, program, env, console, errors);
  return Running(pid, console, errors);
}

// wait() stores the status in the temporary Running, so its destructor finds nothing left to kill.
RunResult runToEnd(const Launch& launch) { return start(launch).wait(); }

TerminalRun::TerminalRun(const Launch& launch) {
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  struct termios settings {};
  ::tcgetattr(slave, &settings);
  // With output processing off, the terminal does not turn LF into CR LF, and shown_ holds the
  // bytes as the program wrote them.
  settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
  ::tcsetattr(slave, TCSANOW, &settings);
  std::string program = launch.program;
  if (program.find('/') == std::string::npos) program = binPath(program);
  // The environment is built before the fork; the child works on its own copy of these strings and
  // pointers.
  std::vector<std::string> env = environmentFor(launch);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // setsid must come first: only a session leader without a controlling terminal can acquire one
  // through TIOCSCTTY. Having it is what lets a typed Ctrl+C reach the program as SIGINT.
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(slave, fd);
    // This also closes the child's copies of the master and of the first slave descriptor. The
    // parent closes its slave below, so reading the master fails once the program and its children
    // have let go of the terminal.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    if (::chdir(launch.directory.c_str()) != 0) ::_exit(125);
    if (launch.inChild && !launch.inChild()) ::_exit(125);
    char* argv[] = {program.data(), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(126);
  }
  ::close(slave);
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) ::close(master_);
}

// Searches all output gathered so far, so text that appeared before the call succeeds at once, and
// text split over two reads is still found. Output read past the match stays in shown_ for the
// next call.
bool TerminalRun::readUntil(const std::string& text, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (shown_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p {
      master_, POLLIN, 0
    };
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO: the last holder of the slave side has gone
    shown_.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

void TerminalRun::type(const std::string& keys) {
  // A partial write counts as a failure too, so a test never goes on with half of its keys typed.
  if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("typing failed");
  }
}

bool TerminalRun::answerKeyPrompt() {
  auto reads = [&] {
    std::istringstream syscall(readFile("/proc/" + std::to_string(pid_) + "/syscall"));
    int number = -1;
    syscall >> number;
    return number == 0;  // read
  };
  // A key that comes while the prompt still discards the keys typed ahead
  // is lost, so one more is typed while the program has not ended.
  for (int key = 0; key < 20; ++key) {
    // Each round allows 30 seconds here and, after the key, one second for the program to end.
    // After 20 keys without an end the answer is false.
    if (!waitFor([&] { return exited() || reads(); }, 30)) return false;
    if (exited()) return true;
    type("x");
    if (waitFor([&] { return exited(); }, 1)) return true;
  }
  return false;
}

bool TerminalRun::exited() {
  // status_ is meaningful only once waited_ is set, and waited_ keeps later calls from waiting for
  // a reaped process.
  if (!waited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) waited_ = true;
  return waited_;
}

RunResult TerminalRun::wait(double seconds) {
  RunResult result;
  if (!waitFor([&] { return exited(); }, seconds)) {
    std::cerr << "the program did not end; the terminal shows:\n" << shown_ << "\n";
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0) {
    }
    waited_ = true;
    // This path returns without decoding status_, so exitStatus and signal keep the defaults of
    // RunResult and the kill does not show up as the program's own result.
    result.console = shown_;
    return result;
  }
  // What the terminal still holds.
  struct pollfd p {master_, POLLIN, 0};
  char buffer[4096];
  ssize_t n;
  // The zero timeout takes what is already buffered and never blocks, even if a grandchild still
  // holds the slave side open.
  while (::poll(&p, 1, 0) > 0 && (n = ::read(master_, buffer, sizeof buffer)) > 0) {
    shown_.append(buffer, static_cast<std::size_t>(n));
  }
  if (WIFEXITED(status_)) result.exitStatus = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  result.console = shown_;
  return result;
}

namespace {

std::string linkTarget(const std::string& path) {
  char buffer[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. A failure,
  // such as a process that has gone, gives an empty string.
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Field `index` (from 3 on: the state is 3, the parent 4) of /proc/PID/stat.
std::string statField(const std::string& stat, int index) {
  // The program name in parentheses may itself hold spaces or a ")", so fields are counted from
  // the last one. In "812 (a) b) S 640 ..." field 3 is "S" and field 4 is "640".
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return "";
  std::istringstream fields(stat.substr(at + 2));
  std::string field;
  for (int i = 3; i <= index && fields >> field; ++i) {
  }
  return field;
}

}  // namespace

pid_t runningSort(pid_t parent, const std::string& program, const std::string& input,
                  bool reverse) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string proc = "/proc/" + name;
    if (statField(readFile(proc + "/stat"), 4) != std::to_string(parent)) continue;
    if (linkTarget(proc + "/exe") != program) continue;
    std::string in = linkTarget(proc + "/fd/0");
    // Compares the last path component whole: for input "a.1" the target must end in "/a.1", so
    // "/t/ba.1" does not match. The size check keeps the subtraction from wrapping below zero.
    if (in.size() < input.size() + 1 ||
        in.compare(in.size() - input.size() - 1, std::string::npos, "/" + input) != 0) {
      continue;
    }
    std::string cmdline = readFile(proc + "/cmdline");
    // Arguments in cmdline are separated by zero bytes, so this finds "-r" only as a whole
    // argument. The length 4 is given because the literal would otherwise end at its first zero.
    if ((cmdline.find(std::string("\0-r\0", 4)) != std::string::npos) != reverse) continue;
    return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

char processState(pid_t pid) {
  std::string state = statField(readFile("/proc/" + std::to_string(pid) + "/stat"), 3);
  return state.empty() ? '\0' : state[0];
}

// The condition is tested before the clock, so it runs at least once even with zero seconds. It is
// called about every millisecond and must bear repetition.
bool waitFor(const std::function<bool()>& condition, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void writeScript(const fs::path& path, const std::string& body) {
  writeFile(path, "#!/bin/bash\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

bool endsWithReport(const std::string& console, const std::string& text) {
  std::size_t at = console.rfind("\r\n" + text + kReportTail);
  if (at == std::string::npos) return false;
  // The match must cover everything from the last such report to the end of the console, so any
  // output after the report, such as a key prompt, makes this false.
  return std::regex_match(console.substr(at), kReportLine);
}

std::size_t countReports(const std::string& console) {
  std::size_t n = 0;
  for (std::size_t at = console.find(kReportTail); at != std::string::npos;
       at = console.find(kReportTail, at + 1)) {
    ++n;
  }
  return n;
}

std::map<std::string, FileState> snapshot(const fs::path& directory) {
  std::map<std::string, FileState> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    // lstat gives a symbolic link's own time, whereas is_regular_file() follows the link. Entries
    // that are not regular files, such as directories or pipes, keep empty bytes.
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    FileState state;
    if (entry.is_regular_file()) state.bytes = readFile(entry.path());
    // Whole nanoseconds, so a file rewritten with the same bytes can still be told apart: 2 s and
    // 5 ns become 2000000005.
    state.modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    files[entry.path().filename().string()] = state;
  }
  return files;
}

bool oracle(const fs::path& logs, const fs::path& out) {
  fs::create_directories(out);
  // The quotes allow spaces in the paths, but a path must not contain a single quote.
  std::string command = "python3 '" + e2e::sourceDir() + "/tests/tools/oracle.py' '" +
                        logs.string() + "' '" + out.string() + "' 2>/dev/null";
  int status = std::system(command.c_str());
  if (status != 0) throw std::runtime_error("oracle failed on " + logs.string());
  return fileExists(out / "morvix.1s");
}

std::vector<std::string> differingFrequencyFiles(const fs::path& run, const fs::path& expected) {
  std::vector<std::string> differ;
  for (int k = 1; k <= 10; ++k) {
    std::string name = "morvix." + std::to_string(k) + "s";
    // A file the run did not write counts as differing, and its name is reported like that of one
    // with other contents.
    if (!fileExists(run / name) || readFile(run / name) != readFile(expected / name)) {
      differ.push_back(name);
    }
  }
  return differ;
}

bool isRoot() { return ::geteuid() == 0; }

bool canUnshareMounts() {
  if (!isRoot()) return false;
  pid_t pid = ::fork();
  // The attempt is made in a child because unshare changes the calling process; the new namespace
  // and its tmpfs vanish when the child exits. Making "/" private first keeps the test mount from
  // spreading to the machine's own /tmp.
  if (pid == 0) {
    bool ok = ::unshare(CLONE_NEWNS) == 0 &&
              ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=64k") == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool haveUser(const std::string& user, uid_t* uid, gid_t* gid) {
  // The result lies in storage that a later lookup may overwrite, so the ids are copied at once.
  // For an unknown user uid and gid stay untouched.
  struct passwd* pw = ::getpwnam(user.c_str());
  if (!pw) return false;
  *uid = pw->pw_uid;
  *gid = pw->pw_gid;
  return true;
}

bool msortEndsWith(int status, const std::string& setup, const std::string& to) {
  // As the program runs it: standard input from a regular file.
  std::string command = "bash -c 'in=$(mktemp); printf \"b\\r\\na\\r\\n\" >\"$in\"; " + setup +
                        "; \"" + binPath("msort") + "\" <\"$in\" >" + to +
                        "; s=$?; rm -f \"$in\"; exit $s' 2>/dev/null";
  int got = std::system(command.c_str());
  return WIFEXITED(got) && WEXITSTATUS(got) == status;
}

void copyPrograms(const fs::path& directory, const std::vector<std::string>& names) {
  fs::create_directories(directory);
  for (const std::string& name : names) {
    fs::copy_file(binPath(name), directory / name, fs::copy_options::overwrite_existing);
    // Sets mode 0755 explicitly, so other users can run the copies whatever the mode of the built
    // files.
    fs::permissions(directory / name, fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
  }
}

}  // namespace morvix::reliability
