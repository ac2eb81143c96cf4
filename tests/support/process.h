// The one way the tests start programs: fork and exec as a user's shell
// would, with a changed environment, a working directory, standard streams
// from and to files, descriptors of the test's or a pipe, and a hook in the
// child before the exec (limits, a user, a process group); or on a
// pseudo-terminal of its own. A launched program is waited for, with a
// timeout where wanted, and killed should the test leave it running.
#ifndef MORVIX_TESTS_SUPPORT_PROCESS_H_
#define MORVIX_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>
#include <termios.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvix::test {

namespace fs = std::filesystem;

// Entries to set in the environment (with a value) or to remove (without).
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// The test's environment less COMSPEC (so that morvix takes the interpreter
// beside itself), with `changes` made; as "KEY=value" entries.
std::vector<std::string> environmentWith(const EnvironmentChanges& changes);

// Where a standard stream of a program comes from or goes: a file by name
// (read; or created and emptied), or a descriptor of the test's (the end of
// a pipe, a file open at some offset), which stays the test's to close.
struct Stream {
  fs::path path;
  int descriptor = -1;

  static Stream file(fs::path path) { return Stream{std::move(path), -1}; }
  static Stream of(int descriptor) { return Stream{{}, descriptor}; }
};

struct Launch {
  std::string program = "morvix";  // a name programPath() knows, or a path
  std::vector<std::string> arguments;
  // The working directory (empty: the test's own). The files of standard
  // output and error go beside it, not into it.
  fs::path directory;
  EnvironmentChanges environment;
  bool emptyEnvironment = false;  // nothing of the test's, `environment` only
  // Runs in the child once its streams and working directory are in place,
  // before the exec: limits, a user, a namespace. It may put descriptors of
  // the test's onto the standard ones; every other descriptor is closed after
  // it. Returning false ends the child with status 125.
  std::function<bool()> inChild;

  Stream input = Stream::file("/dev/null");
  bool inputPipe = false;  // standard input a pipe, fed by Running::writeInput
  // Standard output and error: by default the files "<directory><tag>.console"
  // and "<directory><tag>.errors" beside the working directory.
  std::optional<Stream> output;
  std::optional<Stream> errors;
  bool errorsToConsole = false;  // standard error where standard output goes
  // Tells the files of this run from those of other runs in the same directory.
  std::string tag;
};

struct RunResult {
  int exitStatus = -1;    // the exit status, or -1 when a signal ended it
  int signal = 0;         // the signal that ended it
  std::string console;    // standard output, where it went to a file (or the terminal)
  std::string errors;     // standard error, where it went to a file of its own
  bool timedOut = false;  // killed by the wait, since it did not end in time
};

// A launched program. Killed (SIGKILL) and reaped when it goes out of scope
// still running.
class Running {
 public:
  Running(Running&& other) noexcept;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  Running& operator=(Running&&) = delete;
  ~Running();

  pid_t pid() const { return pid_; }
  // What standard output holds so far (when it goes to a file).
  std::string console() const;
  // Whether the program has ended, without waiting.
  bool exited();
  // Waits for the end; after `seconds` (when above 0) the program is killed
  // and the result says timedOut.
  RunResult wait(double seconds = 0);

  // For inputPipe: writes all of `bytes` into the program's standard input;
  // false when the program no longer reads it.
  bool writeInput(std::string_view bytes);
  // Closes the pipe: the program reads the end of its input.
  void closeInput();

 private:
  friend Running start(const Launch& launch);
  Running(pid_t pid, std::optional<fs::path> console, std::optional<fs::path> errors, int input);

  pid_t pid_;
  std::optional<fs::path> console_, errors_;
  int input_;
  std::optional<int> status_;
};

Running start(const Launch& launch);
RunResult runToEnd(const Launch& launch);

// A program on a pseudo-terminal of its own: standard input, output and
// error are the terminal, the controlling terminal of a new session whose
// foreground process group is the program's, as in a terminal window. The
// streams of the Launch are not used. Killed and reaped when it goes out of
// scope still running.
class TerminalRun {
 public:
  // With `bytesAsShown` the terminal passes output bytes unchanged (no LF to
  // CR LF), else it translates them as a terminal's default settings do.
  explicit TerminalRun(const Launch& launch, bool bytesAsShown = true);
  ~TerminalRun();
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
  // The terminal's settings as the program got them, and now; how many
  // typed bytes wait to be read by the program.
  const struct termios& settingsAtStart() const { return atStart_; }
  struct termios settings() const;
  int typedAhead() const;
  // Whether the program has ended (without waiting).
  bool exited();
  // Waits for the end, killing the program after `seconds` (then exitStatus
  // is -1 and timedOut is set); console is what the terminal showed.
  RunResult wait(double seconds = 120);

 private:
  // Reads what the terminal holds within `milliseconds`; false when nothing came.
  bool readSome(int milliseconds);

  pid_t pid_ = -1;
  int leader_ = -1;    // the side the test reads and types on
  int follower_ = -1;  // the program's side, kept open to look at its settings
  struct termios atStart_ {};
  std::string shown_;
  bool waited_ = false;
  int status_ = 0;
};

}  // namespace morvix::test

#endif  // MORVIX_TESTS_SUPPORT_PROCESS_H_
