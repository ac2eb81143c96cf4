#include "platform/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_calls.h"

namespace morvix::platform {

volatile std::sig_atomic_t gInterruptRequest = 0;

namespace {

extern "C" void onInterruptSignal(int) { gInterruptRequest = 1; }

void setHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: every call of the layer repeats itself after EINTR, and
  // the wait for a key is meant to end on a signal.
  action.sa_flags = 0;
  sys::repeated([&] { return sys::sigaction(signal, &action, nullptr); });
}

}  // namespace

void installKeyboardHandling() {
  setHandler(SIGINT, onInterruptSignal);
  setHandler(SIGTERM, onInterruptSignal);
  setHandler(SIGHUP, onInterruptSignal);
  setHandler(SIGQUIT, onInterruptSignal);
  setHandler(SIGPIPE, SIG_IGN);
  setHandler(SIGXFSZ, SIG_IGN);
}

void discardTypeAhead() {
  if (sys::repeated([] { return sys::isatty(STDIN_FILENO); }, /*zeroFails=*/true) == 1) {
    sys::repeated([] { return sys::tcflush(STDIN_FILENO, TCIFLUSH); });
  }
}

void waitForKey(const std::function<void()>& beforeWait) {
  struct termios saved;
  bool terminal = sys::repeated([&] { return sys::tcgetattr(STDIN_FILENO, &saved); }) == 0;
  if (terminal) {
    struct termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    sys::repeated([&] { return sys::tcsetattr(STDIN_FILENO, TCSANOW, &raw); });
  }
  beforeWait();
  // A signal (an interrupt, a closed terminal) ends the wait as a key does;
  // so does the end of the input or an error of the terminal.
  char key;
  (void)::read(STDIN_FILENO, &key, 1);
  if (terminal) sys::repeated([&] { return sys::tcsetattr(STDIN_FILENO, TCSANOW, &saved); });
}

}  // namespace morvix::platform
