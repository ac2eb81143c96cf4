/*
 * Polls for conditions, reads facts about processes from /proc, and finds out what the machine
 * permits. The /proc readers share two helpers, one for links and one for the stat text, and their
 * answers are snapshots that may be out of date once the process moves on. The checks for mounts
 * and strace launch a trial program and judge by its exit status. The private namespace and the
 * strace path are settled at the first call and remembered for the rest of the process.
 */
#include "support/system.h"

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/process.h"

namespace morvix::test {
namespace {

std::string linkTarget(const std::string& path) {
  // readlink adds no terminating null, so the returned length sets the end of the string; a
  // failure (-1) gives "".
  char buffer[4096];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Field `index` (from 3 on: the state is 3, the parent 4) of /proc/PID/stat.
std::string statField(const std::string& stat, int index) {
  // The program name in parentheses may hold blanks and parentheses itself, so counting starts
  // after the last ")". For "7 (a b) S 5 " and index 4 the loop reads "S", then "5".
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return "";
  std::istringstream fields(stat.substr(at + 2));
  std::string field;
  for (int i = 3; i <= index && fields >> field; ++i) {
  }
  return field;
}

}  // namespace

bool waitFor(const std::function<bool()>& condition, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the deadline, so it gets at least one test even with `seconds`
  // at 0.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string descriptorTarget(pid_t pid, int fd) {
  return linkTarget("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
}

std::vector<std::string> descriptorTargets(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code gone;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  // With the error code, a process that is already gone gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, gone)) {
    std::string target = linkTarget(entry.path().string());
    if (!target.empty()) targets.push_back(target);
  }
  return targets;
}

char processState(pid_t pid) {
  std::string state = statField(readFile("/proc/" + std::to_string(pid) + "/stat"), 3);
  return state.empty() ? '\0' : state[0];
}

int systemCallOf(pid_t pid) {
  std::istringstream syscall(readFile("/proc/" + std::to_string(pid) + "/syscall"));
  int number = -1;
  syscall >> number;
  return number;
}

pid_t runningChild(pid_t parent, const std::string& program, const std::string& input,
                   bool reverse) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string proc = "/proc/" + name;
    if (statField(readFile(proc + "/stat"), 4) != std::to_string(parent)) continue;
    // The exe link changes at exec, so a child that has forked but not yet become `program` is
    // passed over.
    if (linkTarget(proc + "/exe") != program) continue;
    std::string in = linkTarget(proc + "/fd/0");
    // The added "/" makes `input` match a whole file name: "a.txt" fits "/x/a.txt" but not
    // "/x/ba.txt". The size test comes first because the subtraction would wrap around.
    if (in.size() < input.size() + 1 ||
        in.compare(in.size() - input.size() - 1, std::string::npos, "/" + input) != 0) {
      continue;
    }
    std::string cmdline = readFile(proc + "/cmdline");
    // Nulls separate the arguments in cmdline, so this finds "-r" only as a whole argument; the
    // length 4 keeps the nulls in the search string.
    if ((cmdline.find(std::string("\0-r\0", 4)) != std::string::npos) != reverse) continue;
    return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

bool isRoot() { return ::geteuid() == 0; }

bool canUnshareMounts() {
  if (!isRoot()) return false;
  Launch probe;
  probe.program = "/bin/true";
  probe.output = Stream::file("/dev/null");
  probe.errors = Stream::file("/dev/null");
  probe.inChild = [] {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=64k") == 0;
  };
  return runToEnd(probe).exitStatus == 0;
}

bool enterPrivateMountNamespace() {
  // Private propagation keeps later mounts from reaching the namespace this process left. The
  // static runs this once, and a failure is remembered too.
  static const bool entered = ::unshare(CLONE_NEWNS) == 0 &&
                              ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return entered;
}

bool haveUser(const std::string& user, uid_t* uid, gid_t* gid) {
  struct passwd* pw = ::getpwnam(user.c_str());
  if (!pw) return false;
  *uid = pw->pw_uid;
  *gid = pw->pw_gid;
  return true;
}

std::string stracePath() {
  static const std::string found = [] {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
      std::string path = std::string(dir) + "/strace";
      if (::access(path.c_str(), X_OK) != 0) continue;
      Launch trial;
      trial.program = path;
      trial.arguments = {"-o", "/dev/null", "/bin/true"};
      trial.output = Stream::file("/dev/null");
      trial.errors = Stream::file("/dev/null");
      // The first executable strace decides: if its trial fails, the result is "" and later
      // directories are not tried.
      return runToEnd(trial).exitStatus == 0 ? path : std::string();
    }
    return std::string();
  }();
  return found;
}

}  // namespace morvix::test
