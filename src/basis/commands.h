// Commands and file removal: the two operations that reach outside the
// program. Every failure is reported at `where`, the caller's step.
#ifndef MORVIX_BASIS_COMMANDS_H_
#define MORVIX_BASIS_COMMANDS_H_

#include <string>
#include <string_view>

#include "basis/run_error.h"

namespace morvix {

inline constexpr int kMaxCommandLength = 124;

// The command interpreter: the rest of the first environment entry that
// begins with "COMSPEC=", else morvix-shell beside the running program.
std::string interpreterPath();

// Which command it is, for the one status whose meaning depends on it: the
// listing's "no file matches" (status 1) is an empty list, not a failure.
enum class CommandKind { kListing, kSort };

// Has the command interpreter carry out `line` and waits for its end. Error
// 5 for a line beyond 124 bytes (nothing is started) or an interpreter that
// cannot be started, 7 when there is no memory to start it. A command that
// failed ends the run with the error number of its cause (the table at
// errorNumberOfCommand in basis/system_errors.h); one that an interrupt
// signal ended makes the interrupt request,
// for the next checkInterrupt to act on. The console is flushed first;
// bytes waiting in channel buffers stay waiting.
void runCommand(std::string_view line, CommandKind kind = CommandKind::kSort,
                SourcePlace where = SourcePlace());

// Deletes every ordinary file that matches `name` ('*' and '?' allowed in the
// last component, letters without regard to case). Error 53 when nothing
// matches, 55 for a match that is open under a channel, 75 for one the
// process may not write or delete, 64 and 68 as for opening. Files deleted
// before an error stay deleted. Every error is reported at `where`.
void removeFile(std::string_view name, SourcePlace where = SourcePlace());

}  // namespace morvix

#endif  // MORVIX_BASIS_COMMANDS_H_
