#include "basis/commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "basis/channels.h"
#include "basis/print.h"
#include "basis/run_error.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/names.h"
#include "platform/process.h"

extern char** environ;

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
  constexpr std::string_view kKey = "COMSPEC=";
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, kKey.data(), kKey.size()) == 0) return *entry + kKey.size();
  }
  std::string directory = platform::executableDirectory();
  if (directory.empty()) return "";  // no such program: the start fails with error 5
  if (directory != "/") directory.push_back('/');
  return directory + "morvix-shell";
}

int errorNumberOfCommand(const platform::ProgramEnd& end, CommandKind kind) {
  using platform::isInterruptSignal;
  if (end.signal != 0) return isInterruptSignal(end.signal) ? kInterruptedCommand : 57;
  switch (end.exitStatus) {
    case platform::kStatusDone:
      return 0;
    case platform::kStatusNoMatch:
      return kind == CommandKind::kListing ? 0 : 57;
    case platform::kStatusWrongCall:
      return 57;
    case platform::kStatusNoFile:
      return 53;
    case platform::kStatusNoPath:
      return 76;
    case platform::kStatusRefused:
      return 75;
    case platform::kStatusDiskFull:
      return 61;
    case platform::kStatusNoMemory:
      return 7;
    case platform::kStatusNoTempFile:
      return 67;
    case platform::kStatusIoError:
      return 57;
    case platform::kStatusCannotRun:
      return 75;
    case platform::kStatusNotFound:
      return 53;
    default:
      break;
  }
  // A shell reports a program that a signal ended as 128 + the signal.
  if (end.exitStatus > 128 && isInterruptSignal(end.exitStatus - 128)) return kInterruptedCommand;
  return 57;
}

void runCommand(std::string_view line, CommandKind kind, SourcePlace where) {
  if (line.size() > static_cast<std::size_t>(kMaxCommandLength)) raiseRunError(5, where);
  std::string path = interpreterPath();
  std::vector<std::string> arguments;
  if (line.empty()) {
    arguments = {path};
  } else {
    arguments = {path, "/C", std::string(line)};
  }
  flushConsole();
  platform::ProgramEnd end = platform::processes().runAndWait(path, arguments);
  if (end.startError == ENOMEM) raiseRunError(7, where);
  if (end.startError != 0) raiseRunError(5, where);
  // A sort that failed or was cut short has left a short or empty file, which
  // must never be counted as a result.
  int error = errorNumberOfCommand(end, kind);
  if (error == kInterruptedCommand) {
    platform::requestInterrupt();
  } else if (error != 0) {
    raiseRunError(error, where);
  }
}

void removeFile(std::string_view name) {
  platform::ResolvedName resolved = platform::resolveName(name, /*allowWildcards=*/true);
  if (resolved.error != 0) raiseRunError(resolved.error);
  int error = 0;
  std::vector<std::string> entries = platform::listOrdinaryFiles(resolved.directory, &error);
  // A directory that is not there holds nothing that matches; one that
  // cannot be read says why.
  if (error != 0 && error != ENOENT && error != ENOTDIR) {
    raiseRunError(platform::errorNumberOf(error, platform::FileCall::kRemove, resolved.directory));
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
    if (isFileOpen(resolvedEntryName(resolved.resolved, entry))) raiseRunError(55);
    std::string path = resolved.directory;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += entry;
    // A file the process may not write counts as read-only, and a read-only
    // file is not deleted, whatever its directory allows.
    if (!platform::files().mayWrite(path)) raiseRunError(75);
    platform::SysResult removed = platform::files().remove(path);
    if (!removed.ok()) {
      raiseRunError(removed.error == EACCES || removed.error == EPERM || removed.error == EROFS
                        ? 75
                        : 53);
    }
  }
  if (!matched) raiseRunError(53);
}

}  // namespace morvix
