// morvix-shell: the small command interpreter that carries out the program's command lines
// (the directory listing and the sorts). docs/shell.md describes it for a user.

#ifndef MORVIX_SHELL_SHELL_H_
#define MORVIX_SHELL_SHELL_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace morvix::shell {

// Exit statuses of the interpreter: the table that morvix-shell and msort share (see
// platform/process.h), by the cause of the failure. A program that was started ends the
// process itself (execve), so its own status, or the signal that ended it, is the
// interpreter's.
inline constexpr int kExitOk = platform::kStatusDone;
inline constexpr int kExitNoMatch = platform::kStatusNoMatch;    // dir found nothing
inline constexpr int kExitUsage = platform::kStatusWrongCall;    // usage, syntax, bad name
inline constexpr int kExitNoFile = platform::kStatusNoFile;      // a `<` file is missing
inline constexpr int kExitNoPath = platform::kStatusNoPath;      // a directory is missing
inline constexpr int kExitRefused = platform::kStatusRefused;    // access, not ordinary
inline constexpr int kExitDiskFull = platform::kStatusDiskFull;  // no room
inline constexpr int kExitNoMemory = platform::kStatusNoMemory;
inline constexpr int kExitIoError = platform::kStatusIoError;      // any other system error
inline constexpr int kExitCannotRun = platform::kStatusCannotRun;  // found, not started
inline constexpr int kExitNotFound = platform::kStatusNotFound;    // no such program

// The exit status for a system error: ENOENT 3 (4 when `directoryMissing`), ENOTDIR 4,
// EACCES, EPERM, EISDIR, ELOOP, EROFS, ETXTBSY, ENXIO, ENODEV 5, ENOSPC, EDQUOT, EFBIG 6,
// ENOMEM 7, ENAMETOOLONG 2, everything else 9.
int statusOfErrno(int error, bool directoryMissing = false);

// The interpreter's main: `args` are argv[1..]. No arguments: nothing to do, 0. "/C" (any
// case) followed by the command line (further arguments are joined to it with one blank):
// sets up the redirections in the order given, then runs the built-in dir or replaces the
// process with the outside program. Returns only when no program was started.
int runShell(const std::vector<std::string>& args);

// Where an outside program named `word` is found: `ownDirectory` when given (where the
// companion msort is installed, so that an unrelated program of that name earlier in PATH
// cannot take its place), then each absolute directory of `pathVariable` (split at ':'; empty
// and relative entries are skipped, they would mean the working directory); the name as
// written is looked for in all of them first, and only then, in the same order, a name that
// differs in the case of a to z.
// The file must be an executable regular file. A word holding '/', '\' or ':' is a
// path: only an absolute one ("/usr/bin/sort", "C:\usr\bin\sort") is taken, resolved like
// every other name; a relative one is refused, so the working directory is never searched.
std::optional<std::string> findProgram(std::string_view word, const char* pathVariable,
                                       const std::optional<std::string>& ownDirectory);

}  // namespace morvix::shell

#endif  // MORVIX_SHELL_SHELL_H_
