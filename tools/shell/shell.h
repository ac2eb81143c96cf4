// morvix-shell: the small command interpreter that carries out the program's command lines
// (the directory listing and the sorts). docs/shell.md describes it for a user.

#ifndef MORVIX_SHELL_SHELL_H_
#define MORVIX_SHELL_SHELL_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvix::shell {

// Exit statuses of the interpreter. A program that was started ends the process itself
// (execve), so its own status is the interpreter's.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // syntax, redirection, dir found nothing, write error
inline constexpr int kExitUsage = 2;        // called other than with /C
inline constexpr int kExitCannotRun = 126;  // found, but the system would not start it
inline constexpr int kExitNotFound = 127;   // no such program

// The interpreter's main: `args` are argv[1..]. No arguments: nothing to do, 0. "/C" (any
// case) followed by the command line (further arguments are joined to it with one blank):
// sets up the redirections in the order given, then runs the built-in dir or replaces the
// process with the outside program. Returns only when no program was started.
int runShell(const std::vector<std::string>& args);

// Where an outside program named `word` is found: each absolute directory of `pathVariable`
// (split at ':'; empty and relative entries are skipped, they would mean the working
// directory), then `ownDirectory` when given; the name as written is looked for in all of
// them first, and only then, in the same order, a name that differs in the case of a to z.
// The file must be an executable regular file. A word holding '/', '\' or ':' is a
// path: only an absolute one ("/usr/bin/sort", "C:\usr\bin\sort") is taken, resolved like
// every other name; a relative one is refused, so the working directory is never searched.
std::optional<std::string> findProgram(std::string_view word, const char* pathVariable,
                                       const std::optional<std::string>& ownDirectory);

}  // namespace morvix::shell

#endif  // MORVIX_SHELL_SHELL_H_
