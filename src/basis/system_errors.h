// What the system's answers mean for a run: the one place where an errno, a
// refused name and the end of a command become error numbers.
//
// For the basis's own modules (and programs built on the basis and the
// platform, such as morvix-merge): it speaks the platform's types, so the
// layers above the basis, which see no platform header, cannot include it.
// docs/platform.md and docs/morvix.md show the same tables for users.
#ifndef MORVIX_BASIS_SYSTEM_ERRORS_H_
#define MORVIX_BASIS_SYSTEM_ERRORS_H_

#include <string>

#include "basis/commands.h"
#include "basis/run_error.h"
#include "platform/names.h"
#include "platform/process.h"

namespace morvix {

// The step of a file operation that the system refused: the same errno
// means different things to them.
enum class FileCall {
  kOpenInput,
  kOpenOutput,
  kOpenAppend,
  kCreate,  // a missing file made for output or append
  kRead,
  kWrite,
  kClose,
  kSearch,  // reading a directory for the files to remove
  kRemove,  // deleting one file that was found
  kLock,    // the lock on the working directory
};

// The error number of a system error `error` at step `call` on `path`:
//
//   errno                          error
//   ENOENT                         53 when the directory of `path` exists, else 76
//                                  (75 while reading, writing or closing)
//   ENOTDIR, ELOOP                 76
//   ENAMETOOLONG                   64
//   EACCES, EPERM, EISDIR          75
//   EROFS, ETXTBSY, EBUSY, EAGAIN  70 (EAGAIN is EWOULDBLOCK: a lock held elsewhere)
//   ENOSPC, EDQUOT                 61 while writing or closing, else 67
//   EFBIG                          61
//   EMFILE, ENFILE                 53 for kOpenInput, 75 for kOpenAppend, 67 otherwise
//   ENOMEM                         7
//   EIO                            25 while writing or closing, 57 otherwise
//   ENXIO, ENODEV                  68
//   ENOMEDIUM, EMEDIUMTYPE         71, 72
//   anything else                  53 (kOpenInput, kSearch), 67 (kOpenOutput, kCreate),
//                                  75 otherwise
//
// except for kRemove, where access refused (EACCES, EPERM, EROFS) is 75 and
// every other errno 53.
ErrorNumber errorNumberOfSystemError(int error, FileCall call, const std::string& path);

// The error number of a name that resolveName refused: 64 for a name that
// breaks the rules, 68 for a drive that is not there.
// REQUIRES: problem != platform::NameProblem::kNone.
ErrorNumber errorNumberOfName(platform::NameProblem problem);

// What the end of a command means for the run: 0 when the run goes on,
// kInterruptedCommand when an interrupt signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) ended it, by the signal itself or as status 128 + N, else the
// error number that ends the run:
//
//   the interpreter could not be started   7 for ENOMEM, else 5
//   status 0                                0
//   status 1 (no file matches)              0 for the listing, 57 for a sort
//   status 2 (wrong call), 9 (I/O error)    57
//   status 3 (no such file)                 53
//   status 4 (no such directory)            76
//   status 5 (access refused)               75
//   status 6 (disk full)                    61
//   status 7 (no memory)                    7
//   status 8 (no temporary file)            67
//   status 126 (cannot be run)              75
//   status 127 (not found)                  53
//   any other status, any other signal      57
inline constexpr int kInterruptedCommand = -1;
int errorNumberOfCommand(const platform::ProgramEnd& end, CommandKind kind);

// Ends the run with the error number of system error `error` at step `call`
// on `path`, located at `where`.
[[noreturn]] void raiseSystemError(int error, FileCall call, const std::string& path,
                                   SourcePlace where);

}  // namespace morvix

#endif  // MORVIX_BASIS_SYSTEM_ERRORS_H_
