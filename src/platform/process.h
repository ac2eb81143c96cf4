// Running one outside program and waiting for its end.
#ifndef MORVIX_PLATFORM_PROCESS_H_
#define MORVIX_PLATFORM_PROCESS_H_

#include <string>
#include <vector>

namespace morvix::platform {

class ProcessService {
 public:
  virtual ~ProcessService() = default;
  // Starts the program at `path` (no search along PATH) with `arguments` as
  // its argv and the process's own environment and standard streams, and
  // waits until it has ended. While it runs, SIGINT and SIGQUIT are ignored
  // by the caller and take their default action in the program, so a Ctrl+C
  // reaches the program. Returns 0 when it was started, else the errno of
  // the failed start (ENOENT, EACCES, ENOEXEC, ENOMEM, ...). How the program
  // ended is not reported.
  virtual int runAndWait(const std::string& path, const std::vector<std::string>& arguments) = 0;
};

ProcessService& processes();
// Puts `service` in force; nullptr puts the system's back.
void setProcesses(ProcessService* service);

// The directory that holds the running executable, without a trailing '/';
// empty when the system does not tell.
std::string executableDirectory();

}  // namespace morvix::platform

#endif  // MORVIX_PLATFORM_PROCESS_H_
