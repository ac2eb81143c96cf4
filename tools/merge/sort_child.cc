/*
 * Runs msort as a child process on a pair of files and turns the way it ends into a plain return
 * or an exception. runSort opens both files, spawns the program with them as standard input and
 * output, and waits until it has ended. While the child runs, its pid is registered so that an
 * interrupt can reach it.
 */
#include "merge/sort_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "merge/failure.h"
#include "merge/interrupt.h"

extern char** environ;

namespace morvix::merge {
namespace {

namespace fs = std::filesystem;

// Owns one descriptor and closes it on every way out, throws included. A negative value is a
// failed open and is not closed; a copy would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// sigabbrev_np gives KILL for SIGKILL, hence the prefix; it gives null for an unknown signal,
// which is then shown as its number.
std::string signalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name ? std::string("SIG") + name : std::to_string(signal);
}

}  // namespace

fs::path msortBesideProgram() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    raiseSystemError(Status::kSortFailed, "der eigene Programmpfad (/proc/self/exe)",
                     error.value());
  }
  fs::path msort = self.parent_path() / "msort";
  if (::access(msort.c_str(), X_OK) != 0) {
    raiseSystemError(Status::kSortFailed, "msort nicht ausfuehrbar (" + msort.string() + ")",
                     errno);
  }
  return msort;
}

void runSort(const SortSetup& setup, bool descending, const fs::path& input, const fs::path& output,
             const std::string& what) {
  Descriptor in(openRetrying(input.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) raiseSystemError(Status::kInputOutput, input.string(), errno);
  // Opened after the input, so that an input that cannot be opened leaves an existing output file
  // unemptied.
  Descriptor out(openRetrying(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) raiseSystemError(Status::kInputOutput, output.string(), errno);

  std::vector<std::string> args{"msort"};
  if (descending) args.push_back("-r");
  args.insert(args.end(), setup.extra.begin(), setup.extra.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose the close-on-exec flag, so msort gets 0 and 1 but not the
  // original descriptors.
  posix_spawn_file_actions_adddup2(&actions, in.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.get(), 1);
  // msort starts with the signal actions a program expects: none ignored,
  // none blocked, whatever this process was given.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags the spawn ignores both signal sets above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int failed =
      posix_spawn(&pid, setup.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    // posix_spawn returns the error number itself, so failed is passed on and not errno.
    raiseSystemError(Status::kSortFailed, "msort nicht gestartet (" + setup.program.string() + ")",
                     failed);
  }
  setSignalledChild(pid);
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      setSignalledChild(0);
      raiseSystemError(Status::kSortFailed, "msort (" + what + ")", errno);
    }
  }
  // Once waitpid has reaped the child its pid may be given to another process, so it must no
  // longer be signalled.
  setSignalledChild(0);
  // Comes before the status is judged: an msort ended by the passed-on signal would otherwise be
  // reported as a failed sort.
  checkInterrupt();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (WIFSIGNALED(status)) {
    throw MergeError(Status::kSortFailed, "msort (" + what + ") wurde durch " +
                                              signalName(WTERMSIG(status)) + " beendet");
  }
  // waitpid was not asked for stopped children, so only a nonzero exit is left here.
  throw MergeError(Status::kSortFailed,
                   "msort (" + what + ") endete mit Status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace morvix::merge
