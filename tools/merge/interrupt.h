// Interrupt signals while morvix-merge works: SIGINT, SIGTERM and SIGHUP are
// noted and passed on to the msort that runs at the time; the merge acts on
// them at its next check by throwing Interrupted, so that the work files go
// before the process ends by the signal.
#ifndef MORVIX_MERGE_INTERRUPT_H_
#define MORVIX_MERGE_INTERRUPT_H_

#include <sys/types.h>

namespace morvix::merge {

// Installs the handlers (without SA_RESTART, so a blocked wait returns).
void installInterruptHandlers();

// Throws Interrupted when a signal has arrived.
void checkInterrupt();

// The child that an arriving signal is passed on to; 0 for none.
void setSignalledChild(pid_t child);

// Ends the process by `signal`, with its default action.
[[noreturn]] void endBySignal(int signal);

}  // namespace morvix::merge

#endif  // MORVIX_MERGE_INTERRUPT_H_
