#include "basis/commands.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "basis/channels.h"
#include "basis/print.h"
#include "basis/run_error.h"
#include "basis/system_errors.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/names.h"
#include "platform/process.h"

namespace morvix {
namespace {

std::string upperCase(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The resolved name of `entry` in the directory whose resolved name is that
// of `pattern` less its last component.
std::string resolvedEntryName(const std::string& resolvedPattern, const std::string& entry) {
  std::string prefix = resolvedPattern.substr(0, resolvedPattern.rfind('\\') + 1);
  return prefix + upperCase(entry);
}

}  // namespace

std::string interpreterPath() {
  if (std::optional<std::string> named = platform::environmentEntry("COMSPEC=")) return *named;
  std::string directory = platform::executableDirectory();
  if (directory.empty()) return "";  // no such program: the start fails with error 5
  if (directory != "/") directory.push_back('/');
  return directory + "morvix-shell";
}

void runCommand(std::string_view line, CommandKind kind, SourcePlace where) {
  if (line.size() > static_cast<std::size_t>(kMaxCommandLength)) {
    raiseRunError(kIllegalFunctionCall, where);
  }
  std::string path = interpreterPath();
  std::vector<std::string> arguments;
  if (line.empty()) {
    arguments = {path};
  } else {
    arguments = {path, "/C", std::string(line)};
  }
  flushConsole();
  platform::ProgramEnd end = platform::processes().runAndWait(path, arguments);
  // A sort that failed or was cut short has left a short or empty file, which
  // must never be counted as a result.
  int error = errorNumberOfCommand(end, kind);
  if (error == kInterruptedCommand) {
    platform::requestInterrupt();
  } else if (error != 0) {
    raiseRunError(static_cast<ErrorNumber>(error), where);
  }
}

void removeFile(std::string_view name, SourcePlace where) {
  platform::ResolvedName resolved = platform::resolveName(name, /*allowWildcards=*/true);
  if (resolved.problem != platform::NameProblem::kNone) {
    raiseRunError(errorNumberOfName(resolved.problem), where);
  }
  int error = 0;
  std::vector<std::string> entries = platform::listOrdinaryFiles(resolved.directory, &error);
  // A directory that is not there holds nothing that matches; one that
  // cannot be read says why.
  if (error != 0 && error != ENOENT && error != ENOTDIR) {
    raiseSystemError(error, FileCall::kSearch, resolved.directory, where);
  }
  if (resolved.lastComponent.find_first_of("*?") == std::string::npos) {
    // A name without wildcards names one file, found as opening finds it,
    // even where names differing only in case stand side by side.
    std::optional<std::string> one =
        platform::findEntryFolded(resolved.directory, resolved.lastComponent);
    bool ordinary = one && std::find(entries.begin(), entries.end(), *one) != entries.end();
    entries.assign(ordinary ? 1 : 0, ordinary ? *one : std::string());
  }
  bool matched = false;
  for (const std::string& entry : entries) {
    if (!platform::matchesPattern(entry, resolved.lastComponent)) continue;
    matched = true;
    if (isFileOpen(resolvedEntryName(resolved.resolved, entry))) {
      raiseRunError(kFileAlreadyOpen, where);
    }
    std::string path = resolved.directory;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += entry;
    // A file the process may not write counts as read-only, and a read-only
    // file is not deleted, whatever its directory allows.
    if (!platform::files().mayWrite(path)) raiseRunError(kPathFileAccessError, where);
    platform::SysResult removed = platform::files().remove(path);
    if (!removed.ok()) raiseSystemError(removed.error, FileCall::kRemove, path, where);
  }
  if (!matched) raiseRunError(kFileNotFound, where);
}

}  // namespace morvix
