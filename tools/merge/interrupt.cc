#include "merge/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "merge/failure.h"

namespace morvix::merge {
namespace {

volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gChild = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void noteSignal(int signal) {
  gSignal = signal;
  // A Ctrl+C reaches the child through the terminal as well; a signal sent
  // to the merge alone must not leave the sort running.
  pid_t child = static_cast<pid_t>(gChild);
  if (child > 0) ::kill(child, signal);
}

}  // namespace

void installInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

void checkInterrupt() {
  if (gSignal != 0) throw Interrupted{static_cast<int>(gSignal)};
}

void setSignalledChild(pid_t child) {
  gChild = static_cast<std::sig_atomic_t>(child);
  // A signal that came between the start of the child and this point.
  if (child > 0 && gSignal != 0) ::kill(child, static_cast<int>(gSignal));
}

void endBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace morvix::merge
