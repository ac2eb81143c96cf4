// The keyboard: the interrupt request (Ctrl+C, and the signals that end a
// run from outside), typed-ahead keys, and the wait for one key.
#ifndef MORVIX_PLATFORM_KEYBOARD_H_
#define MORVIX_PLATFORM_KEYBOARD_H_

#include <csignal>
#include <functional>

namespace morvix::platform {

// Set by the signal handlers, cleared by whoever acts on it.
extern volatile std::sig_atomic_t gInterruptRequest;

// SIGINT, SIGTERM, SIGHUP and SIGQUIT set the interrupt request, so no signal
// a terminal sends kills a run in the middle of a line; SIGPIPE and SIGXFSZ
// are ignored, so a closed console pipe or a file-size limit shows as a
// failed write, never as a killed run. Safe to call more than once.
void installKeyboardHandling();

inline bool interruptRequested() { return gInterruptRequest != 0; }
inline void clearInterruptRequest() { gInterruptRequest = 0; }
// Makes the request as the signals do: for a command that one of them ended.
inline void requestInterrupt() { gInterruptRequest = 1; }

// Throws away the keys typed ahead when standard input is a terminal.
void discardTypeAhead();

// Waits for one key on the terminal of standard input, without echo, and
// restores the terminal's settings afterwards, also when the wait ends by a
// signal or because the terminal went away. `beforeWait` runs once echo is
// off (it shows the prompt), so no key typed meanwhile is echoed.
void waitForKey(const std::function<void()>& beforeWait);

}  // namespace morvix::platform

#endif  // MORVIX_PLATFORM_KEYBOARD_H_
