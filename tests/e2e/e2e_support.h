// Support for the end-to-end tests: a fresh temporary directory, files in
// it, and runs of the built programs with their console captured.
#ifndef MORVIX_TESTS_E2E_E2E_SUPPORT_H_
#define MORVIX_TESTS_E2E_E2E_SUPPORT_H_

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvix::e2e {

namespace fs = std::filesystem;

std::string binDir();
std::string sourceDir();

// A fresh directory under TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& path, const std::string& bytes);
std::string readFile(const fs::path& path);
bool fileExists(const fs::path& path);
std::vector<std::string> splitCrLf(const std::string& bytes);

struct RunOptions {
  // Entries added to (or, with an empty value, removed from) the environment.
  std::map<std::string, std::optional<std::string>> environment;
  std::string program = "morvix";  // a name in binDir(), or an absolute path
  std::vector<std::string> arguments;
  // Called with the child's pid while it runs; the run is waited for after.
  std::function<void(pid_t)> whileRunning;
};

struct RunResult {
  int exitStatus = -1;   // the exit status, or -1 when killed by a signal
  int signal = 0;        // the signal that ended it
  std::string console;   // standard output
  std::string errors;    // standard error
};

// The process's environment less COMSPEC, with `changes` made: an entry
// with a value is set, one without is removed. As "KEY=value" entries.
std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& changes);

// Runs the program in `directory` with standard input from /dev/null and
// standard output and error into files outside the directory.
RunResult run(const fs::path& directory, const RunOptions& options = {});

// A record line: the 20-byte stamp and blank, then the work text.
std::string recordLine(const std::string& work);

}  // namespace morvix::e2e

#endif  // MORVIX_TESTS_E2E_E2E_SUPPORT_H_
