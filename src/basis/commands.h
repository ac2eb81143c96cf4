// Commands and file removal: the two operations that reach outside the
// program.
#ifndef MORVIX_BASIS_COMMANDS_H_
#define MORVIX_BASIS_COMMANDS_H_

#include <string>
#include <string_view>

#include "basis/run_error.h"
#include "platform/process.h"

namespace morvix {

inline constexpr int kMaxCommandLength = 124;

// The command interpreter: the rest of the first environment entry that
// begins with "COMSPEC=", else morvix-shell beside the running program.
std::string interpreterPath();

// Which command it is, for the one status whose meaning depends on it: the
// listing's "no file matches" (status 1) is an empty list, not a failure.
enum class CommandKind { kListing, kSort };

// What the end of a command means for the run: 0 when the run goes on,
// kInterruptedCommand when an interrupt signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) ended it, by the signal itself or as status 128 + N, else the
// error number that ends the run: statuses 2 and 9 are 57, 3 is 53, 4 is 76,
// 5 is 75, 6 is 61, 7 is 7, 8 is 67, 126 is 75, 127 is 53, status 1 of a
// sort, every other status and every other signal 57.
inline constexpr int kInterruptedCommand = -1;
int errorNumberOfCommand(const platform::ProgramEnd& end, CommandKind kind);

// Has the command interpreter carry out `line` and waits for its end. Error
// 5 for a line beyond 124 bytes (nothing is started) or an interpreter that
// cannot be started, 7 when there is no memory to start it. A command that
// failed ends the run with the error of errorNumberOfCommand, reported at
// `where`; one that an interrupt signal ended makes the interrupt request,
// for the next checkInterrupt to act on. The console is flushed first;
// bytes waiting in channel buffers stay waiting.
void runCommand(std::string_view line, CommandKind kind = CommandKind::kSort,
                SourcePlace where = SourcePlace());

// Deletes every ordinary file that matches `name` ('*' and '?' allowed in the
// last component, letters without regard to case). Error 53 when nothing
// matches, 55 for a match that is open under a channel, 75 for one the
// process may not write or delete, 64 and 68 as for opening. Files deleted
// before an error stay deleted.
void removeFile(std::string_view name);

}  // namespace morvix

#endif  // MORVIX_BASIS_COMMANDS_H_
