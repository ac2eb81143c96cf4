/*
 * Starts an outside program, waits for it and reports how it ended, and answers questions about
 * the running executable and its environment. Callers reach the service through processes(), which
 * gives the system's own unless setProcesses has put another in force. A run changes the caller's
 * signal actions first, spawns and waits, then puts the saved actions back.
 */
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/files.h"
#include "platform/system_calls.h"

extern char** environ;

namespace morvix::platform {
namespace {

class PosixProcesses final : public ProcessService {
 public:
  ProgramEnd runAndWait(const std::string& path,
                        const std::vector<std::string>& arguments) override {
    // The pointers refer to the strings in `arguments`, which stay alive until the call returns;
    // the closing null marks the end of argv.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // As system() does: the caller ignores SIGINT and SIGQUIT while it waits.
    struct sigaction ignore {
    }, savedInt, savedQuit;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sys::repeated([&] { return sys::sigaction(SIGINT, &ignore, &savedInt); });
    sys::repeated([&] { return sys::sigaction(SIGQUIT, &ignore, &savedQuit); });

    // The program starts with the default action for every signal the
    // caller handles or ignores, and with nothing blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this list the program would inherit
    // the SIG_IGN set above for SIGINT and SIGQUIT.
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The command sees every byte that the channels have written out.
    flushFileCaches();
    pid_t pid = 0;
    ProgramEnd end;
    if (sys::repeated([&] { return sys::spawn(&pid, path.c_str(), &attr, argv.data(), environ); }) <
        0) {
      // No child exists in this case, so there is nothing to wait for.
      end.startError = errno;
    } else {
      int status = 0;
      if (sys::repeated([&] { return sys::waitpid(pid, &status, 0); }) < 0) {
        // Marks a failed wait; WEXITSTATUS gives only 0 to 255, so -1 cannot be a real status.
        end.exitStatus = -1;
      } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
      } else {
        end.exitStatus = WEXITSTATUS(status);
      }
    }
    posix_spawnattr_destroy(&attr);
    sys::repeated([&] { return sys::sigaction(SIGINT, &savedInt, nullptr); });
    sys::repeated([&] { return sys::sigaction(SIGQUIT, &savedQuit, nullptr); });
    return end;
  }
};

ProcessService* gProcesses = nullptr;

}  // namespace

ProcessService& processes() {
  static PosixProcesses posix;
  return gProcesses ? *gProcesses : posix;
}

// Only the pointer is kept: the caller owns `service` and must keep it alive while it is in force.
void setProcesses(ProcessService* service) { gProcesses = service; }

bool isInterruptSignal(int signal) {
  return signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGQUIT;
}

std::string executableDirectory() {
  char buffer[PATH_MAX];
  // Without an answer the caller finds no program.
  ssize_t n =
      sys::repeated([&] { return sys::readlink("/proc/self/exe", buffer, sizeof buffer - 1); });
  if (n <= 0) return "";
  // readlink writes no terminating null, so the length comes from its result.
  std::string path(buffer, static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  if (path[0] != '/' || slash == std::string::npos) return "";
  // "/opt/bin/msort" gives "/opt/bin"; "/msort" gives "/", not an empty string.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> environmentEntry(std::string_view prefix) {
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // A variable set to nothing gives an empty string, unlike an absent one. The prefix should
    // include the '=', or a longer variable name would match too.
    if (text.substr(0, prefix.size()) == prefix) return std::string(text.substr(prefix.size()));
  }
  return std::nullopt;
}

}  // namespace morvix::platform
