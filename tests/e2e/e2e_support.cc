/*
 * Starts a built program as a child in a chosen directory and reports how it ended and what it
 * printed. run() assembles the program path, the environment from environmentWith() and the
 * arguments, spawns the child, lets the caller's callback act on it, waits, and then reads both
 * capture files with readFile(). The captures lie beside the directory, so its parent must be
 * writable; TempDir provides for that with its logs subdirectory. The working directory of the
 * whole process changes around the spawn, so runs must not be started from several threads at
 * once.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace morvix::e2e {

std::string binDir() {
  const char* dir = std::getenv("MORVIX_BIN_DIR");
  // An unset and an empty variable both fall back to the path compiled in.
  return dir && *dir ? dir : MORVIX_BIN_DIR;
}

std::string sourceDir() { return MORVIX_SOURCE_DIR; }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvix-e2e-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable buffer with its own terminating
  // zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
  fs::create_directory(path_ / "logs");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken rights away from the directory, which would stop the removal. Errors are
  // dropped because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty, so callers that care must check for it separately.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool fileExists(const fs::path& path) { return fs::exists(path); }

std::vector<std::string> splitCrLf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\r\nb" gives "a" and "b", while "a\r\n" gives only "a"; a lone LF stays inside its line.
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Erased before the changes are made, so that a caller can still set it.
  env.erase("COMSPEC");
  for (const auto& [key, value] : changes) {
    if (value) {
      env[key] = *value;
    } else {
      env.erase(key);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  return entries;
}

RunResult run(const fs::path& directory, const RunOptions& options) {
  std::string program = options.program;
  if (program.find('/') == std::string::npos) program = binDir() + "/" + program;

  std::vector<std::string> envEntries = environmentWith(options.environment);
  // These pointers refer into envEntries, which must stay unchanged until the spawn.
  std::vector<char*> envp;
  for (std::string& e : envEntries) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> args{program};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  fs::path out = directory.parent_path() / (directory.filename().string() + ".console");
  fs::path err = directory.parent_path() / (directory.filename().string() + ".errors");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  // The program runs in `directory`: spawn from there.
  std::string previous = fs::current_path();
  fs::current_path(directory);
  pid_t pid = 0;
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // Restored before the result is looked at, so a failed start does not leave the tests in another
  // directory.
  fs::current_path(previous);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));

  if (options.whileRunning) options.whileRunning(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  RunResult result;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.console = readFile(out);
  result.errors = readFile(err);
  return result;
}

std::string recordLine(const std::string& work) { return "2007-07-09 10:00:00 " + work; }

}  // namespace morvix::e2e
