/*
 * Maps system answers to the run's error numbers: an errno by the file step it came from, a
 * refused name, and the way a command ended. The mapping functions only return a number, while
 * raiseSystemError maps an errno and throws the result. The errno comes in as an argument, so the
 * directory lookup made for a missing file cannot disturb it.
 */
#include "basis/system_errors.h"

#include <cerrno>

#include "platform/files.h"

namespace morvix {
namespace {

// Works on the text alone: "a/b" gives "a", "b" gives "." and "/b" gives "/", where cutting at the
// slash would leave an empty path.
std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool onOpenHandle(FileCall call) {
  return call == FileCall::kRead || call == FileCall::kWrite || call == FileCall::kClose;
}

// Closing counts as writing because a system may report a delayed write failure only then.
bool isWriting(FileCall call) { return call == FileCall::kWrite || call == FileCall::kClose; }

}  // namespace

ErrorNumber errorNumberOfSystemError(int error, FileCall call, const std::string& path) {
  // Handled ahead of the switch, which would give EROFS a different number and look up the
  // directory for ENOENT.
  if (call == FileCall::kRemove) {
    // A file that was found and may not be deleted; anything else leaves it
    // as good as not found.
    return error == EACCES || error == EPERM || error == EROFS ? kPathFileAccessError
                                                               : kFileNotFound;
  }
  switch (error) {
    case ENOENT:
      // On an open handle the file is there: its name is gone, not its path.
      if (onOpenHandle(call)) return kPathFileAccessError;
      return platform::files().isDirectory(directoryOf(path)) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
    case ELOOP: return kPathNotFound;
    case ENAMETOOLONG: return kBadFileName;
    case EACCES:
    case EPERM:
    case EISDIR: return kPathFileAccessError;
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EAGAIN: return kAccessNotAllowed;
    case ENOSPC:
    // A step that is not writing can meet a full disk too, for instance when a new file's
    // directory entry finds no room.
    case EDQUOT: return isWriting(call) ? kDiskFull : kTooManyFiles;
    case EFBIG: return kDiskFull;
    case EMFILE:
    case ENFILE:
      if (call == FileCall::kOpenInput) return kFileNotFound;
      if (call == FileCall::kOpenAppend) return kPathFileAccessError;
      return kTooManyFiles;
    case ENOMEM: return kOutOfMemory;
    case EIO: return isWriting(call) ? kWriteFault : kDeviceIoError;
    case ENXIO:
    case ENODEV: return kDeviceUnavailable;
    case ENOMEDIUM: return kDiskNotReady;
    case EMEDIUMTYPE: return kUnknownMedium;
    default: break;
  }
  // An errno without a rule above is judged by the step alone: EINVAL gives 67 for kOpenOutput but
  // 75 for kRead.
  switch (call) {
    case FileCall::kOpenInput:
    case FileCall::kSearch: return kFileNotFound;
    case FileCall::kOpenOutput:
    case FileCall::kCreate: return kTooManyFiles;
    default: return kPathFileAccessError;
  }
}

// Every value but kNoSuchDrive gives 64, even kNone, so the caller must have checked that there is
// a problem.
ErrorNumber errorNumberOfName(platform::NameProblem problem) {
  return problem == platform::NameProblem::kNoSuchDrive ? kDeviceUnavailable : kBadFileName;
}

// Returns int because 0 and kInterruptedCommand are not error numbers. The order matters: the
// signal counts only if the command started, the exit status only if no signal ended it.
int errorNumberOfCommand(const platform::ProgramEnd& end, CommandKind kind) {
  using platform::isInterruptSignal;
  if (end.startError != 0) return end.startError == ENOMEM ? kOutOfMemory : kIllegalFunctionCall;
  if (end.signal != 0) return isInterruptSignal(end.signal) ? kInterruptedCommand : kDeviceIoError;
  switch (end.exitStatus) {
    case platform::kStatusDone: return 0;
    case platform::kStatusNoMatch: return kind == CommandKind::kListing ? 0 : kDeviceIoError;
    case platform::kStatusWrongCall: return kDeviceIoError;
    case platform::kStatusNoFile: return kFileNotFound;
    case platform::kStatusNoPath: return kPathNotFound;
    case platform::kStatusRefused: return kPathFileAccessError;
    case platform::kStatusDiskFull: return kDiskFull;
    case platform::kStatusNoMemory: return kOutOfMemory;
    case platform::kStatusNoTempFile: return kTooManyFiles;
    case platform::kStatusIoError: return kDeviceIoError;
    case platform::kStatusCannotRun: return kPathFileAccessError;
    case platform::kStatusNotFound: return kFileNotFound;
    default: break;
  }
  // A shell reports a program that a signal ended as 128 + the signal.
  if (end.exitStatus > 128 && isInterruptSignal(end.exitStatus - 128)) return kInterruptedCommand;
  // Status 130 is 128 + 2 (SIGINT) and has returned above as an interrupt; 137 is 128 + 9
  // (SIGKILL), no interrupt signal, and gives 57 here, just as the signal itself does.
  return kDeviceIoError;
}

// The path serves only to choose the number; the RunError does not carry it.
void raiseSystemError(int error, FileCall call, const std::string& path, SourcePlace where) {
  raiseRunError(errorNumberOfSystemError(error, call, path), where);
}

}  // namespace morvix
