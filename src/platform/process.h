// Running one outside program and waiting for its end, the exit statuses by which the
// commands (morvix-shell and msort) tell how they ended, and where the running program and
// its environment are.
#ifndef MORVIX_PLATFORM_PROCESS_H_
#define MORVIX_PLATFORM_PROCESS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvix::platform {

// The exit statuses of morvix-shell and msort, one table for both, so that the program can
// tell the cause of a failed command without knowing which of them failed. An outside program
// that morvix-shell starts replaces it, so its own status, or the signal that ended it, is
// the command's end.
inline constexpr int kStatusDone = 0;
inline constexpr int kStatusNoMatch = 1;    // dir: no file matches (nothing written)
inline constexpr int kStatusWrongCall = 2;  // unknown option, bad value, line not parsed
inline constexpr int kStatusNoFile = 3;     // a named file does not exist
inline constexpr int kStatusNoPath = 4;     // a directory of a path does not exist
inline constexpr int kStatusRefused = 5;    // access refused, or not an ordinary file
inline constexpr int kStatusDiskFull = 6;   // output not fully written: no room
inline constexpr int kStatusNoMemory = 7;
inline constexpr int kStatusNoTempFile = 8;   // no temporary file, for another cause
inline constexpr int kStatusIoError = 9;      // a read or write error, any other system error
inline constexpr int kStatusCannotRun = 126;  // the program was found but could not be run
inline constexpr int kStatusNotFound = 127;   // the program was not found

// Whether `signal` is one of those that make the program's interrupt request
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT): a command it ended was interrupted.
bool isInterruptSignal(int signal);

// How a program that was asked for ended.
struct ProgramEnd {
  int startError = 0;  // 0 when it was started, else the errno of the failed start
  int exitStatus = 0;  // its exit status when it exited (-1 when the wait failed)
  int signal = 0;      // the signal that ended it; 0 when it exited
};

class ProcessService {
 public:
  virtual ~ProcessService() = default;
  // Starts the program at `path` (no search along PATH) with `arguments` as
  // its argv and the process's own environment and standard streams, and
  // waits until it has ended. While it runs, SIGINT and SIGQUIT are ignored
  // by the caller and take their default action in the program, so a Ctrl+C
  // reaches the program. startError is ENOENT, EACCES, ENOEXEC, ENOMEM, ...
  // for a program that could not be started.
  virtual ProgramEnd runAndWait(const std::string& path,
                                const std::vector<std::string>& arguments) = 0;
};

ProcessService& processes();
// Puts `service` in force; nullptr puts the system's back.
void setProcesses(ProcessService* service);

// The directory that holds the running executable, without a trailing '/'
// ("/" for the root); empty when the system does not tell. Never the working
// directory as a fallback: a log directory must not be able to plant a
// program.
std::string executableDirectory();

// The rest of the first entry of the process's environment that begins with
// the bytes `prefix` ("COMSPEC=" gives the value of COMSPEC, compared byte
// for byte); nothing when no entry does.
std::optional<std::string> environmentEntry(std::string_view prefix);

}  // namespace morvix::platform

#endif  // MORVIX_PLATFORM_PROCESS_H_
