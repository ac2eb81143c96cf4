// Commands and file removal: the two operations that reach outside the
// program.
#ifndef MORVIX_BASIS_COMMANDS_H_
#define MORVIX_BASIS_COMMANDS_H_

#include <string>
#include <string_view>

namespace morvix {

inline constexpr int kMaxCommandLength = 124;

// The command interpreter: the rest of the first environment entry that
// begins with "COMSPEC=", else morvix-shell beside the running program.
std::string interpreterPath();

// Has the command interpreter carry out `line` and waits for its end. Error
// 5 for a line beyond 124 bytes (nothing is started) or an interpreter that
// cannot be started, 7 when there is no memory to start it. How the command
// ended is not examined. The console is flushed first; bytes waiting in
// channel buffers stay waiting.
void runCommand(std::string_view line);

// Deletes every ordinary file that matches `name` ('*' and '?' allowed in the
// last component, letters without regard to case). Error 53 when nothing
// matches, 55 for a match that is open under a channel, 75 for one the
// process may not write or delete, 64 and 68 as for opening. Files deleted
// before an error stay deleted.
void removeFile(std::string_view name);

}  // namespace morvix

#endif  // MORVIX_BASIS_COMMANDS_H_
