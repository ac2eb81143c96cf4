#include "shell/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/directory.h"
#include "platform/names.h"
#include "shell/command_line.h"

extern char** environ;

namespace morvix::shell {
namespace {

namespace platform = morvix::platform;

// The texts avoid umlauts, so they read the same on a UTF-8 terminal and in a file.
constexpr std::string_view kFileNotFound = "Datei nicht gefunden";
constexpr std::string_view kCommandNotFound = "Befehl oder Dateiname nicht gefunden";
constexpr std::string_view kPathNotFound = "Pfad nicht gefunden";

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void report(std::string_view text, std::string_view detail = {}) {
  std::string line(text);
  if (!detail.empty()) {
    line += " - ";
    line += detail;
  }
  line += "\r\n";
  writeAll(STDERR_FILENO, line);
}

std::string_view textForErrno(int error) {
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case ETXTBSY:
      return "Zugriff verweigert";
    case EROFS:
      return "Schreibgeschuetzt";
    case ENOSPC:
    case EDQUOT:
      return "Kein Platz auf dem Laufwerk";
    case ENAMETOOLONG:
      return "Falscher Dateiname";
    case EMFILE:
    case ENFILE:
      return "Zu viele Dateien offen";
    case ENOMEM:
    case E2BIG:
      return "Zu wenig Speicher";
    default:
      return "Dateifehler";
  }
}

// Reports a name that resolveName refused; true when it was refused.
bool nameRefused(const platform::ResolvedName& resolved, std::string_view name) {
  if (resolved.error == 0) return false;
  report(resolved.error == platform::kDriveNotAvailable ? "Falsche Laufwerksangabe"
                                                        : "Falscher Dateiname",
         name);
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool moveOnto(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  const bool moved = dup2(fd, target) == target;
  close(fd);
  return moved;
}

bool applyRedirection(const Redirection& redirection) {
  const platform::ResolvedName resolved = platform::resolveName(redirection.name);
  if (nameRefused(resolved, redirection.name)) return false;
  int fd;
  int target;
  if (redirection.kind == Redirection::Kind::kInput) {
    target = STDIN_FILENO;
    fd = open(resolved.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      close(fd);
      fd = -1;
      errno = EISDIR;
    }
  } else {
    target = STDOUT_FILENO;
    const int mode = redirection.kind == Redirection::Kind::kAppend ? O_APPEND : O_TRUNC;
    // O_NOFOLLOW: a link planted under the name of a work file must not make the interpreter
    // empty whatever file the link points to.
    fd = open(resolved.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | mode, 0666);
  }
  if (fd < 0) {
    const int error = errno;
    const bool noDirectory = error == ENOENT && !isDirectory(resolved.directory);
    report(noDirectory ? kPathNotFound : textForErrno(error), redirection.name);
    return false;
  }
  if (!moveOnto(fd, target)) {
    report(textForErrno(errno), redirection.name);
    return false;
  }
  return true;
}

bool isSwitch(std::string_view word) {
  return word.size() == 2 && word[0] == '/' &&
         ((word[1] >= 'a' && word[1] <= 'z') || (word[1] >= 'A' && word[1] <= 'Z'));
}

bool hasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

int runDir(const std::vector<std::string>& words) {
  std::string_view pattern;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (isSwitch(word)) {
      // Bare names are the only form there is; /b is accepted for what it asks.
      if (word[1] != 'b' && word[1] != 'B') {
        report("Falscher Schalter", word);
        return kExitFailed;
      }
    } else if (pattern.empty()) {
      pattern = word;
    } else {
      report("Zu viele Parameter", word);
      return kExitFailed;
    }
  }
  const platform::ResolvedName resolved =
      platform::resolveName(pattern.empty() ? std::string_view("C:") : pattern, true);
  if (nameRefused(resolved, pattern)) return kExitFailed;

  // A name that ends at a directory, or names one, lists all of that directory.
  std::string directory = resolved.directory;
  std::string_view match = resolved.lastComponent;
  if (match.empty()) {
    match = "*";
  } else if (!hasWildcard(match) && isDirectory(resolved.path)) {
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
  if (error != 0 && error != ENOENT && error != ENOTDIR) {
    report(textForErrno(error), pattern);
    return kExitFailed;
  }
  if (out.empty()) {
    report(kFileNotFound);
    return kExitFailed;
  }
  if (!writeAll(STDOUT_FILENO, out)) {
    report("Schreibfehler", textForErrno(errno));
    return kExitFailed;
  }
  return kExitOk;
}

bool isProgramFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program `word` in `directory`: with `folded`, also under a name that
// differs in the case of a to z.
std::optional<std::string> findIn(const std::string& directory, std::string_view word, bool folded) {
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
  path += *entry;
  if (!isProgramFile(path)) return std::nullopt;
  return path;
}

bool isAbsoluteName(std::string_view word) {
  if (word.size() >= 2 && word[1] == ':') word.remove_prefix(2);
  return !word.empty() && (word[0] == '/' || word[0] == '\\');
}

std::optional<std::string> ownDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (path[0] != '/' || slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

[[noreturn]] void execute(const std::string& path, const std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execve(path.c_str(), argv.data(), environ);
  // A script without "#!" stays unstarted: handing it to a system shell is what this
  // interpreter exists not to do.
  report(errno == ENOEXEC ? "Kein ausfuehrbares Programm" : textForErrno(errno), words[0]);
  std::_Exit(kExitCannotRun);
}

}  // namespace

std::optional<std::string> findProgram(std::string_view word, const char* pathVariable,
                                       const std::optional<std::string>& ownDir) {
  if (word.empty()) return std::nullopt;
  if (word.find_first_of("/\\:") != std::string_view::npos) {
    if (!isAbsoluteName(word)) return std::nullopt;
    const platform::ResolvedName resolved = platform::resolveName(word);
    if (resolved.error != 0 || !isProgramFile(resolved.path)) return std::nullopt;
    return resolved.path;
  }
  // The exact name is looked for in every place first: reading whole
  // directories for a name in other case is the slow way, and is needed only
  // when no place holds the name as written.
  for (bool folded : {false, true}) {
    std::string_view entries = pathVariable != nullptr ? pathVariable : "";
    while (true) {
      const size_t colon = entries.find(':');
      const std::string_view entry = entries.substr(0, colon);
      if (!entry.empty() && entry[0] == '/') {
        if (std::optional<std::string> path = findIn(std::string(entry), word, folded)) return path;
      }
      if (colon == std::string_view::npos) break;
      entries.remove_prefix(colon + 1);
    }
    if (ownDir) {
      if (std::optional<std::string> path = findIn(*ownDir, word, folded)) return path;
    }
  }
  return std::nullopt;
}

int runShell(const std::vector<std::string>& args) {
  if (args.empty()) return kExitOk;
  if (!platform::equalFolded(args[0], "/C")) {
    report("Aufruf: morvix-shell /C Befehlszeile");
    return kExitUsage;
  }
  std::string text;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i > 1) text += ' ';
    text += args[i];
  }
  const ParsedLine parsed = parseCommandLine(text);
  if (!parsed.ok) {
    report(parsed.error);
    return kExitFailed;
  }
  for (const Redirection& redirection : parsed.line.redirections) {
    if (!applyRedirection(redirection)) return kExitFailed;
  }
  const std::vector<std::string>& words = parsed.line.words;
  if (words.empty()) return kExitOk;
  if (platform::equalFolded(words[0], "dir")) return runDir(words);
  const std::optional<std::string> path = findProgram(words[0], getenv("PATH"), ownDirectory());
  if (!path) {
    report(kCommandNotFound, words[0]);
    return kExitNotFound;
  }
  execute(*path, words);
}

}  // namespace morvix::shell
