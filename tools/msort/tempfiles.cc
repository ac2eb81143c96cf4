#include "msort/tempfiles.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "msort/failure.h"
#include "msort/io.h"

namespace morvix::msort {

namespace {

// One slot suffices: files are only created by the main thread, one at a
// time. The handler reads it, so it is plain storage guarded by an atomic.
char gTrackedName[PATH_MAX];
std::atomic<bool> gTracked{false};
// True from before mkstemp until the name is gone again: SIGBUS on another
// thread waits for that moment to pass.
std::atomic<bool> gCreating{false};

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

extern "C" void cleanupAndReraise(int sig) {
  if (gTracked.load()) ::unlink(gTrackedName);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The input is read through mappings: should its file shrink meanwhile, a
// read of a page beyond its new end raises SIGBUS. That is a read error of
// the input, and it ends the run like one instead of killing msort.
extern "C" void inputShrank(int) {
  // Counting threads read the mapping too, so this may run on one of them
  // while the main thread is making a temporary file: the name is gone once
  // that is over. (The main thread holds SIGBUS back meanwhile, so it never
  // waits here for itself.)
  while (gCreating.load()) {
  }
  // Several threads may fault at once: one message, one exit.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  if (gTracked.load()) ::unlink(gTrackedName);
  static const char kMessage[] =
      "msort: Lesefehler (Eingabe): die Datei wurde beim Lesen kuerzer\n";
  ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
  (void)ignored;
  ::_exit(kExitReadWrite);
}

sigset_t cleanupSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCleanupSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void installSignalCleanup() {
  for (int sig : kCleanupSignals) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = cleanupAndReraise;
    sigemptyset(&action.sa_mask);
    struct sigaction old;
    // A signal ignored by whoever started us (nohup, a shell's background
    // job) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
  struct sigaction shrank;
  std::memset(&shrank, 0, sizeof(shrank));
  shrank.sa_handler = inputShrank;
  sigemptyset(&shrank.sa_mask);
  ::sigaction(SIGBUS, &shrank, nullptr);
}

void blockCleanupSignals() {
  sigset_t set = cleanupSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int TempFiles::create() const {
  static const char kPattern[] = "/msortXXXXXX";
  if (dir_.size() + sizeof(kPattern) > sizeof(gTrackedName)) {
    raiseSystemError(kExitNoTempFile, "keine temporaere Datei in " + dir_, ENAMETOOLONG);
  }
  // With the signals blocked, the name exists only between mkstemp and
  // unlink, and no handler can run in between; the tracked copy covers a
  // signal that still arrives there through another thread. SIGBUS is held
  // back too: sent from outside, it ends msort through its handler, which
  // must not find the name untracked; on another thread the handler waits
  // until the name is gone. (This thread maps no input meanwhile, so no
  // SIGBUS of its own can arrive blocked.)
  sigset_t set = cleanupSet();
  sigaddset(&set, SIGBUS);
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &set, &old);
  gCreating.store(true);
  std::memcpy(gTrackedName, dir_.data(), dir_.size());
  std::memcpy(gTrackedName + dir_.size(), kPattern, sizeof(kPattern));
  char name[PATH_MAX];
  int fd;
  do {
    // A failed mkstemp may leave its last name in the template: a retry
    // after EINTR starts from the pattern again.
    std::memcpy(name, gTrackedName, dir_.size() + sizeof(kPattern));
    fd = ::mkstemp(name);
  } while (fd < 0 && errno == EINTR);
  int error = errno;
  if (fd >= 0) {
    std::memcpy(gTrackedName, name, dir_.size() + sizeof(kPattern));
    gTracked.store(true);
    retryOnEintr([&] { return ::unlink(name); });
    gTracked.store(false);
  }
  gCreating.store(false);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) {
    raiseSystemError(tempFileFailureStatus(error), "keine temporaere Datei in " + dir_, error);
  }
  return fd;
}

}  // namespace morvix::msort
