// Support for the reliability tests: runs of the built programs with a hook
// in the forked child (limits, user, namespace), started in the background or
// run to the end, fake outside programs, snapshots of a directory, and the
// failure report as the console shows it.
#ifndef MORVIX_TESTS_RELIABILITY_SUPPORT_H_
#define MORVIX_TESTS_RELIABILITY_SUPPORT_H_

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace morvix::reliability {

namespace fs = std::filesystem;
using e2e::fileExists;
using e2e::readFile;
using e2e::recordLine;
using e2e::RunResult;
using e2e::splitCrLf;
using e2e::TempDir;
using e2e::writeFile;

// The binaries under test and the helper programs built with this suite.
std::string binPath(const std::string& name);
std::string probePath();

struct Launch {
  fs::path directory;
  std::string program = "morvix";  // a name in the bin directory, or an absolute path
  // Entries added to (or, with no value, removed from) the environment;
  // COMSPEC is always removed first.
  std::map<std::string, std::optional<std::string>> environment;
  // Runs in the forked child before the exec: limits, user, namespace.
  // Returning false makes the child exit with status 125.
  std::function<bool()> inChild;
  bool errorsToConsole = false;  // standard error into the console file too
  std::string input = "/dev/null";
  // Told apart from other runs in the same directory by this in the names of
  // its console files.
  std::string tag = "";
};

class Running {
 public:
  Running(pid_t pid, fs::path console, fs::path errors)
      : pid_(pid), console_(std::move(console)), errors_(std::move(errors)) {}
  Running(Running&& other) noexcept;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running();  // kills and reaps a child that was not waited for
  pid_t pid() const { return pid_; }
  // The console written so far.
  std::string console() const;
  bool exited();  // without waiting
  RunResult wait();

 private:
  pid_t pid_;
  fs::path console_, errors_;
  std::optional<int> status_;
};

Running start(const Launch& launch);
RunResult runToEnd(const Launch& launch);

// A run on a pseudo-terminal of its own: standard input, output and error are
// its slave side, the controlling terminal of a new session whose foreground
// process group is the program's, as in a terminal window. Output bytes pass
// unchanged (no LF to CR LF).
class TerminalRun {
 public:
  explicit TerminalRun(const Launch& launch);
  ~TerminalRun();  // kills and reaps a child that was not waited for
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;
  pid_t pid() const { return pid_; }
  // Reads what the terminal shows until `text` has appeared; false when the
  // program ends or `seconds` pass first.
  bool readUntil(const std::string& text, double seconds = 60);
  const std::string& shown() const { return shown_; }
  // Keys typed on the terminal: "\x03" is Ctrl+C.
  void type(const std::string& keys);
  // Waits until the program reads the terminal (at the key prompt, once the
  // keys typed ahead are discarded), then types a key, and again should the
  // program not end; true when it has ended.
  bool answerKeyPrompt();
  // Whether the program has ended (without waiting).
  bool exited();
  // Waits for the end, killing the program after `seconds` (then exitStatus
  // is -1); what the terminal showed is in shown().
  RunResult wait(double seconds = 120);

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string shown_;
  bool waited_ = false;
  int status_ = 0;
};

// The child of `parent` that runs the msort at `program` now with standard
// input from a file named `input`, given `-r` or not; 0 when there is none.
pid_t runningSort(pid_t parent, const std::string& program, const std::string& input, bool reverse);
// The state letter of the process in /proc (R, S, D, T, Z, ...); 0 when gone.
char processState(pid_t pid);

// Waits, polling, until `condition` holds or `seconds` pass; returns whether it held.
bool waitFor(const std::function<bool()>& condition, double seconds = 60);

// A script with a `#!/bin/bash` line, made executable.
void writeScript(const fs::path& path, const std::string& body);

// The console form of a failure report with the text given as code page 437 bytes.
bool endsWithReport(const std::string& console, const std::string& text);
std::size_t countReports(const std::string& console);
extern const std::string kBanner;

// The bytes of every file of a directory with their modification times.
struct FileState {
  std::string bytes;
  long long modified = 0;
  bool operator==(const FileState&) const = default;
};
std::map<std::string, FileState> snapshot(const fs::path& directory);

// Runs the independent oracle on `logs` into `out`; false when it finds no
// line that yields values (the run then ends with error 62).
bool oracle(const fs::path& logs, const fs::path& out);
// Compares the ten frequency files of `run` with those of `expected`;
// returns the names that differ.
std::vector<std::string> differingFrequencyFiles(const fs::path& run, const fs::path& expected);

// Whether the machine lets this process do what a test needs.
bool isRoot();
bool canUnshareMounts();
bool haveUser(const std::string& user, uid_t* uid, gid_t* gid);

// Whether the built msort ends with `status` when it sorts two lines under
// `setup`, a bash line run first (a limit, say) with its output `to`: for
// the tests that need the exit statuses msort shares with morvix-shell.
bool msortEndsWith(int status, const std::string& setup, const std::string& to);

// Copies morvix, morvix-shell and msort (those named) into `directory`, so a
// run can see a chosen set of programs, or an unprivileged user can run them.
void copyPrograms(const fs::path& directory, const std::vector<std::string>& names);

}  // namespace morvix::reliability

#endif  // MORVIX_TESTS_RELIABILITY_SUPPORT_H_
