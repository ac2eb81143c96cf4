#include "basis/commands.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>
#include <vector>

#include "basis/channels.h"
#include "basis/print.h"
#include "basis/run_error.h"
#include "platform/directory.h"
#include "platform/files.h"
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

void runCommand(std::string_view line) {
  if (line.size() > static_cast<std::size_t>(kMaxCommandLength)) raiseRunError(5);
  std::string path = interpreterPath();
  std::vector<std::string> arguments{path};
  if (!line.empty()) {
    arguments.emplace_back("/C");
    arguments.emplace_back(line);
  }
  flushConsole();
  int failed = platform::processes().runAndWait(path, arguments);
  if (failed == ENOMEM) raiseRunError(7);
  if (failed != 0) raiseRunError(5);
}

void removeFile(std::string_view name) {
  platform::ResolvedName resolved = platform::resolveName(name, /*allowWildcards=*/true);
  if (resolved.error != 0) raiseRunError(resolved.error);
  int error = 0;
  std::vector<std::string> entries = platform::listOrdinaryFiles(resolved.directory, &error);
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
