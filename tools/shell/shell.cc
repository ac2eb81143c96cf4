/*
 * Runs one command line inside the current process. runShell joins and parses the arguments, puts
 * the redirected files on descriptors 0 and 1, and then either lists a directory itself or finds a
 * program and replaces the process with it. The redirections are therefore made before the command
 * is looked at and are not undone. Failures travel upwards as exit statuses, each reported once on
 * standard error where it is noticed, with errno saved across the clean-up calls because it
 * decides both text and status.
 */
#include "shell/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/directory.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/system_calls.h"
#include "shell/command_line.h"

extern char** environ;

namespace morvix::shell {
namespace {

namespace platform = morvix::platform;

// The texts avoid umlauts, so they read the same on a UTF-8 terminal and in a file.
constexpr std::string_view kFileNotFound = "Datei nicht gefunden";
constexpr std::string_view kCommandNotFound = "Befehl oder Dateiname nicht gefunden";
constexpr std::string_view kPathNotFound = "Pfad nicht gefunden";

// Ends the line with CR LF and writes it in one piece. errno leaves this function as it came in,
// whatever the write did to it.
void report(std::string_view text, std::string_view detail = {}) {
  std::string line(text);
  if (!detail.empty()) {
    line += " - ";
    line += detail;
  }
  line += "\r\n";
  const int error = errno;
  platform::writeAll(STDERR_FILENO, line);
  errno = error;
}

// Text and status are chosen separately: EROFS has its own text here but shares kExitRefused with
// EACCES in statusOfErrno, and EMFILE has a text but ends there as kExitIoError. A new errno may
// need a case in both.
std::string_view textForErrno(int error) {
  switch (error) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case ETXTBSY:
    case ENXIO:
    case ENODEV: return "Zugriff verweigert";
    case EROFS: return "Schreibgeschuetzt";
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return "Kein Platz auf dem Laufwerk";
    case ENAMETOOLONG: return "Falscher Dateiname";
    case EMFILE:
    case ENFILE: return "Zu viele Dateien offen";
    case ENOMEM:
    case E2BIG: return "Zu wenig Speicher";
    default: return "Dateifehler";
  }
}

// Reports a name that resolveName refused and gives its status: a drive that is not there is
// a missing path, anything else a bad value. 0 when the name was not refused.
int nameRefused(const platform::ResolvedName& resolved, std::string_view name) {
  switch (resolved.problem) {
    case platform::NameProblem::kNone: return 0;
    case platform::NameProblem::kNoSuchDrive:
      report("Falsche Laufwerksangabe", name);
      return kExitNoPath;
    case platform::NameProblem::kRefused: break;
  }
  report("Falscher Dateiname", name);
  return kExitUsage;
}

// Makes fd the stream `target` of this process and of the program started later. When the two
// numbers differ, fd is closed on success and on failure alike, so the caller must not close it
// again.
bool moveOnto(int fd, int target) {
  using platform::sys::repeated;
  // dup2 onto the same number changes nothing and would leave O_CLOEXEC set, so the stream would
  // vanish at execve. Clearing the descriptor flags keeps it open. A copy made by dup2 starts
  // without that flag.
  if (fd == target) return repeated([&] { return platform::sys::fcntl(fd, F_SETFD, 0); }) == 0;
  const bool moved = repeated([&] { return platform::sys::dup2(fd, target); }) == target;
  const int error = errno;
  platform::sys::close(fd);
  errno = error;
  return moved;
}

// Opens the target of `>` or `>>` as the program opens the files it writes: never through a
// symbolic link, without waiting at a FIFO, and only when it is an ordinary file, so that
// nothing planted under a work file's name can hang a run or be written through.
int openOutputTarget(const std::string& path, bool append) {
  using platform::sys::repeated;
  // The refusals come back as errno values: a symbolic link as last component gives ELOOP, a FIFO
  // without a reader gives ENXIO because of O_NONBLOCK. Both end as kExitRefused.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                    (append ? O_APPEND : O_TRUNC);
  const int fd = repeated([&] { return platform::sys::open(path.c_str(), flags, 0666); });
  if (fd < 0) return -1;
  struct stat info;
  int error = 0;
  if (repeated([&] { return platform::sys::fstat(fd, &info); }) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EACCES;
  } else {
    // O_NONBLOCK was needed for the open alone. It belongs to the open file, which the started
    // program shares, so it is taken off again; the other status flags, O_APPEND among them, are
    // written back unchanged.
    const int status = repeated([&] { return platform::sys::fcntl(fd, F_GETFL); });
    if (status < 0 ||
        repeated([&] { return platform::sys::fcntl(fd, F_SETFL, status & ~O_NONBLOCK); }) < 0) {
      error = errno;
    }
  }
  if (error == 0) return fd;
  platform::sys::close(fd);
  errno = error;
  return -1;
}

// Makes one redirection; returns 0, or the exit status of its failure.
int applyRedirection(const Redirection& redirection) {
  const platform::ResolvedName resolved = platform::resolveName(redirection.name);
  // Status 0 means "go on" here and in runShell, so a failure must not be given the value 0.
  if (int status = nameRefused(resolved, redirection.name)) return status;
  int fd;
  int target;
  if (redirection.kind == Redirection::Kind::kInput) {
    target = STDIN_FILENO;
    fd = platform::sys::repeated(
        [&] { return platform::sys::open(resolved.path.c_str(), O_RDONLY | O_CLOEXEC); });
    struct stat info;
    if (fd >= 0) {
      const int got = platform::sys::repeated([&] { return platform::sys::fstat(fd, &info); });
      // Opening a directory for reading succeeds, and the error would show only at the first read,
      // perhaps in the started program. It is turned into EISDIR here. Devices and FIFOs remain
      // allowed as input, unlike for output.
      if (got != 0 || S_ISDIR(info.st_mode)) {
        const int error = got != 0 ? errno : EISDIR;
        platform::sys::close(fd);
        fd = -1;
        errno = error;
      }
    }
  } else {
    target = STDOUT_FILENO;
    fd = openOutputTarget(resolved.path, redirection.kind == Redirection::Kind::kAppend);
  }
  if (fd < 0) {
    const int error = errno;
    // ENOENT alone doesn't tell a missing file from a missing directory. For "<x/y" the result is
    // status 3 when the directory exists and 4 when it doesn't, with the text chosen to match.
    const bool noDirectory = error == ENOENT && !platform::isDirectory(resolved.directory);
    report(noDirectory ? kPathNotFound : textForErrno(error), redirection.name);
    return statusOfErrno(error, noDirectory);
  }
  if (!moveOnto(fd, target)) {
    const int error = errno;
    report(textForErrno(error), redirection.name);
    return statusOfErrno(error);
  }
  return kExitOk;
}

// Exactly a slash and one letter: "/b" is a switch, while "/tmp" and "/1" are names.
bool isSwitch(std::string_view word) {
  return word.size() == 2 && word[0] == '/' &&
         ((word[1] >= 'a' && word[1] <= 'z') || (word[1] >= 'A' && word[1] <= 'Z'));
}

bool hasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// Takes at most one pattern, with switches before or after it. The listing is gathered completely
// before the first byte is written, so a failure while reading the directory leaves a message and
// no partial list.
int runDir(const std::vector<std::string>& words) {
  std::string_view pattern;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (isSwitch(word)) {
      // Bare names are the only form there is; /b is accepted for what it asks.
      if (word[1] != 'b' && word[1] != 'B') {
        report("Falscher Schalter", word);
        return kExitUsage;
      }
    } else if (pattern.empty()) {
      pattern = word;
    } else {
      report("Zu viele Parameter", word);
      return kExitUsage;
    }
  }
  const platform::ResolvedName resolved =
      platform::resolveName(pattern.empty() ? std::string_view("C:") : pattern, true);
  if (int status = nameRefused(resolved, pattern)) return status;

  // A name that ends at a directory, or names one, lists all of that directory.
  std::string directory = resolved.directory;
  // A view into `resolved`, which must outlive the matching below.
  std::string_view match = resolved.lastComponent;
  if (match.empty()) {
    // The name has no last component, so there is nothing to filter by. A name with '*' or '?' is
    // kept as a pattern even if a directory bears exactly that name.
    match = "*";
  } else if (!hasWildcard(match) && platform::isDirectory(resolved.path)) {
    directory = resolved.path;
    match = "*";
  }
  int error = 0;
  std::string out;
  for (const std::string& name : platform::listOrdinaryFiles(directory, &error)) {
    if (!platform::matchesPattern(name, match)) continue;
    out += name;
    out += "\r\n";
  }
  // ENOENT here concerns the directory being listed, so it is a missing path (4), where
  // statusOfErrno would by default say missing file (3).
  if (error == ENOENT || error == ENOTDIR) {
    report(kPathNotFound, pattern);
    return kExitNoPath;
  }
  if (error != 0) {
    report(textForErrno(error), pattern);
    return statusOfErrno(error);
  }
  // No match counts as a failure with its own status. A `>` target has been created or emptied by
  // then and stays empty.
  if (out.empty()) {
    report(kFileNotFound);
    return kExitNoMatch;
  }
  if (const int failure = platform::writeAll(STDOUT_FILENO, out)) {
    report("Schreibfehler", textForErrno(failure));
    return statusOfErrno(failure);
  }
  return kExitOk;
}

// Links are followed, so a link to a program counts. The test for a regular file is needed because
// X_OK on a directory means permission to search it.
bool isProgramFile(const std::string& path) {
  using platform::sys::repeated;
  struct stat info;
  return repeated([&] { return platform::sys::stat(path.c_str(), &info); }) == 0 &&
         S_ISREG(info.st_mode) &&
         repeated([&] { return platform::sys::access(path.c_str(), X_OK); }) == 0;
}

// The program `word` in `directory`: with `folded`, also under a name that
// differs in the case of a to z.
std::optional<std::string> findIn(const std::string& directory, std::string_view word,
                                  bool folded) {
  // The exact name is tested directly, without reading the directory. `directory` must not be
  // empty, since back() is called on it.
  if (!folded) {
    std::string path = directory;
    if (path.back() != '/') path += '/';
    path += word;
    if (!isProgramFile(path)) return std::nullopt;
    return path;
  }
  const std::optional<std::string> entry = platform::findEntryFolded(directory, word);
  if (!entry) return std::nullopt;
  std::string path = directory;
  if (path.back() != '/') path += '/';
  // The entry's own spelling goes into the path, not the word as typed; on a file system that
  // tells case apart, the typed one would not open.
  path += *entry;
  if (!isProgramFile(path)) return std::nullopt;
  return path;
}

// A drive prefix is dropped before the test: "C:\x" and "/x" are absolute, "C:x", "C:" and "a/b"
// are not.
bool isAbsoluteName(std::string_view word) {
  if (word.size() >= 2 && word[1] == ':') word.remove_prefix(2);
  return !word.empty() && (word[0] == '/' || word[0] == '\\');
}

// argv borrows the characters of `words`, so these must stay unchanged until execve. The program
// sees words[0] as typed for its own name, while `path` decides which file is run.
[[noreturn]] void execute(const std::string& path, const std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // execve returns only when it failed, so everything after this call handles the failure.
  platform::sys::repeated(
      [&] { return platform::sys::execve(path.c_str(), argv.data(), environ); });
  // A script without "#!" stays unstarted: handing it to a system shell is what this
  // interpreter exists not to do.
  report(errno == ENOEXEC ? "Kein ausfuehrbares Programm" : textForErrno(errno), words[0]);
  // Ends at once, without running destructors or exit handlers.
  std::_Exit(kExitCannotRun);
}

// The status numbers are repeated here by hand and must be kept in step with the constants in
// shell.h.
std::string_view helpText() {
  return "Aufruf: morvix-shell /C Befehlszeile\n"
         "       morvix-shell --help | --version\n"
         "Fuehrt eine Befehlszeile aus, wie Morvix sie ihm gibt, und endet mit deren\n"
         "Status. Woerter trennt ein Leerzeichen; <Datei und >Datei leiten Ein- und\n"
         "Ausgabe um (>> haengt an). Eingebaut ist dir MUSTER /b: die Namen der\n"
         "gewoehnlichen Dateien, die passen, eine je Zeile. Jedes andere erste Wort\n"
         "ist ein Programm, gesucht erst im Verzeichnis von morvix-shell, dann in\n"
         "den absoluten Verzeichnissen von PATH, nie im Arbeitsverzeichnis.\n"
         "\n"
         "Status: 0 erledigt, 1 dir fand nichts, 2 falscher Aufruf, 3 Datei nicht\n"
         "gefunden, 4 Pfad nicht gefunden, 5 Zugriff verweigert, 6 kein Platz,\n"
         "7 kein Speicher, 9 E/A-Fehler, 126 nicht ausfuehrbar, 127 nicht gefunden;\n"
         "ein Programm endet mit seinem eigenen Status. Mehr: man morvix-shell.\n";
}

// MORVIX_SHELL_VERSION must expand to a string literal, because it is joined with its neighbours
// at compile time.
std::string_view versionText() { return "morvix-shell " MORVIX_SHELL_VERSION "\n"; }

}  // namespace

int statusOfErrno(int error, bool directoryMissing) {
  switch (error) {
    case ENOENT: return directoryMissing ? kExitNoPath : kExitNoFile;
    case ENOTDIR: return kExitNoPath;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case EROFS:
    case ETXTBSY:
    case ENXIO:
    case ENODEV: return kExitRefused;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kExitDiskFull;
    case ENOMEM: return kExitNoMemory;
    case ENAMETOOLONG: return kExitUsage;
    default: return kExitIoError;
  }
}

std::optional<std::string> findProgram(std::string_view word, const char* pathVariable,
                                       const std::optional<std::string>& ownDir) {
  if (word.empty()) return std::nullopt;
  // Such a word names one place, so neither ownDir nor PATH is searched for it, and no name in
  // other case is tried.
  if (word.find_first_of("/\\:") != std::string_view::npos) {
    if (!isAbsoluteName(word)) return std::nullopt;
    const platform::ResolvedName resolved = platform::resolveName(word);
    if (resolved.problem != platform::NameProblem::kNone || !isProgramFile(resolved.path)) {
      return std::nullopt;
    }
    return resolved.path;
  }
  // The exact name is looked for in every place first: reading whole
  // directories for a name in other case is the slow way, and is needed only
  // when no place holds the name as written.
  for (bool folded : {false, true}) {
    if (ownDir) {
      if (std::optional<std::string> path = findIn(*ownDir, word, folded)) return path;
    }
    // Without PATH the list is one empty entry, which is skipped, so only ownDir is searched.
    std::string_view entries = pathVariable != nullptr ? pathVariable : "";
    while (true) {
      const size_t colon = entries.find(':');
      // Without a further colon, substr takes the whole rest. "/bin::/opt" gives "/bin", an empty
      // entry that is skipped, and "/opt".
      const std::string_view entry = entries.substr(0, colon);
      if (!entry.empty() && entry[0] == '/') {
        if (std::optional<std::string> path = findIn(std::string(entry), word, folded)) return path;
      }
      if (colon == std::string_view::npos) break;
      entries.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

int runShell(const std::vector<std::string>& args) {
  if (args.empty()) return kExitOk;
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
    const std::string_view text = args[0] == "--help" ? helpText() : versionText();
    return platform::writeAll(STDOUT_FILENO, text) == 0 ? kExitOk : kExitIoError;
  }
  if (!platform::equalFolded(args[0], "/C")) {
    report("Aufruf: morvix-shell /C Befehlszeile ('morvix-shell --help' zeigt mehr)");
    return kExitUsage;
  }
  // The borders between arguments are lost: "/C", "dir", "*.txt >x" becomes "dir *.txt >x", and a
  // blank inside an argument separates words like any other.
  std::string text;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i > 1) text += ' ';
    text += args[i];
  }
  const ParsedLine parsed = parseCommandLine(text);
  if (!parsed.ok) {
    report(parsed.error);
    return kExitUsage;
  }
  // Each target is opened even if a later one replaces it: ">a >b" creates or empties both, and
  // output goes to b. The first failure ends the run, with the earlier files already created or
  // emptied.
  for (const Redirection& redirection : parsed.line.redirections) {
    if (int status = applyRedirection(redirection)) return status;
  }
  const std::vector<std::string>& words = parsed.line.words;
  // A line of redirections alone is valid: ">x" just creates or empties x.
  if (words.empty()) return kExitOk;
  // The built-in goes first, so a program called dir can be started only by its absolute path.
  if (platform::equalFolded(words[0], "dir")) return runDir(words);
  // The directory of morvix-shell itself, where the companion msort is installed.
  std::optional<std::string> own = platform::executableDirectory();
  // An empty directory becomes none, since findIn needs at least one character in it.
  if (own->empty()) own.reset();
  const std::optional<std::string> path = findProgram(words[0], getenv("PATH"), own);
  if (!path) {
    report(kCommandNotFound, words[0]);
    return kExitNotFound;
  }
  execute(*path, words);
}

}  // namespace morvix::shell
