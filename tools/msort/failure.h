// The one error type of msort, its exit statuses and the German texts for
// system errors. Every failure throws SortError with the status it ends
// msort with; only runMsort catches it, writes the message to standard error
// and returns the status. The statuses are shared with morvix-shell, and
// morvix names the cause of a failed sort by them (docs/msort.md).
#ifndef MORVIX_MSORT_FAILURE_H_
#define MORVIX_MSORT_FAILURE_H_

#include <stdexcept>
#include <string>

namespace morvix::msort {

// Exit statuses. 3 (a named file missing) and 4 (a directory of a path
// missing) belong to the shared table too; msort opens no file by name.
inline constexpr int kExitUsage = 2;       // unknown option, bad value, operand
inline constexpr int kExitAccess = 5;      // the input may not be read
inline constexpr int kExitDiskFull = 6;    // output or temporary file not fully written
inline constexpr int kExitNoMemory = 7;    // the system or the address-space limit refused
inline constexpr int kExitNoTempFile = 8;  // no temporary file (directory, descriptors)
inline constexpr int kExitReadWrite = 9;   // any other read or write error

class SortError : public std::runtime_error {
 public:
  SortError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// German text for an errno value ("kein Platz mehr auf dem Geraet" for ENOSPC).
std::string errnoText(int error);

// The status of a failed read of the input: access refused is 5, anything
// else 9.
int readFailureStatus(int error);
// The status of a write or close that failed: a full disk (ENOSPC, EDQUOT,
// EFBIG) is 6, anything else 9.
int writeFailureStatus(int error);
// The status of a temporary file that could not be made: a full disk is 6,
// anything else (no directory, no permission, no descriptor left) 8.
int tempFileFailureStatus(int error);

// Throws SortError(status, "<what>: <errnoText(error)>").
[[noreturn]] void raiseSystemError(int status, const std::string& what, int error);

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_FAILURE_H_
