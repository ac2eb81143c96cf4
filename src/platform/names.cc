/*
 * Turns a name with an optional C: drive and either separator into a comparison key and an
 * absolute Linux path. The drive and the bytes are judged first, then the components. The working
 * directory's components, for a relative name, and the name's own then go into one list, on which
 * "." and ".." are worked out. The key and the paths are both built from that list, and only the
 * paths need directory lookups. Each refusal returns early with nothing but the problem set.
 */
#include "platform/names.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/directory.h"
#include "platform/system_calls.h"

namespace morvix::platform {
namespace {

constexpr size_t kMaxResolvedBytes = 129;
// The colon is among them, so the drive prefix must be cut off before the check: "C:a" passes,
// "C:a:b" does not.
constexpr std::string_view kRefusedCharacters = "\"+,:;<=>[]|";

// Components of both origins share one list; the flag keeps the working directory's out of the
// length limit and the case-folded lookup.
struct Component {
  std::string bytes;
  bool fromName;  // contributed by the name, not by the working directory
};

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Independent of the locale: bytes outside a-z, those of UTF-8 sequences included, come back
// unchanged.
char upperByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Starts with 256 bytes and doubles the buffer while getcwd reports ERANGE; any other error gives
// nothing.
std::optional<std::string> workingDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (sys::repeated([&] { return sys::getcwd(buffer.data(), buffer.size()); }) != nullptr) break;
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  // Linux reports a directory outside the process's root as "(unreachable)/...".
  if (buffer.empty() || buffer[0] != '/') return std::nullopt;
  return buffer;
}

// The views point into `text`, which must outlive them. No part is ever empty: "a//b" gives "a"
// and "b".
std::vector<std::string_view> splitComponents(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the last byte so that the final component is cut off too; testing the size
  // first keeps text[i] in range.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || isSeparator(text[i])) {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool hasWildcard(std::string_view part) {
  return part.find_first_of("*?") != std::string_view::npos;
}

// The checks that only the bytes of one component decide.
bool componentAcceptable(std::string_view part, bool wildcardsAllowed) {
  if (part == "." || part == "..") return true;
  // front() needs at least one byte, which splitComponents guarantees.
  if (part.front() == '.') return false;
  // The two positions differ only when there are several dots: "a.b" passes, "a.b.c" does not, and
  // without a dot both are npos.
  if (part.find('.') != part.rfind('.')) return false;
  return wildcardsAllowed || !hasWildcard(part);
}

bool bytesAcceptable(std::string_view rest) {
  for (const char c : rest) {
    // Without the cast, bytes from 128 up would be negative where char is signed, and so refused.
    if (static_cast<unsigned char>(c) < 32) return false;
    if (kRefusedCharacters.find(c) != std::string_view::npos) return false;
  }
  return true;
}

// "C:\" plus the components the name contributes, joined by '\'.
size_t contributedLength(const std::vector<Component>& components) {
  // For "logs\a.txt" this gives 3 + 4 + 1 + 5 = 13.
  size_t length = 3;
  size_t count = 0;
  for (const Component& component : components) {
    if (!component.fromName) continue;
    length += component.bytes.size() + (count > 0 ? 1 : 0);
    ++count;
  }
  return length;
}

std::string resolvedKey(const std::vector<Component>& components) {
  std::string key = "C:";
  for (const Component& component : components) {
    key += '\\';
    for (const char c : component.bytes) key += upperByte(c);
  }
  if (components.empty()) key += '\\';
  return key;
}

void appendComponent(std::string& path, std::string_view part) {
  if (path.back() != '/') path += '/';
  path += part;
}

// Builds the Linux paths. The working directory's components are used as they are; each
// contributed component is looked up in the directory built so far, and once one is missing
// nothing deeper can be found, so the rest stay as given.
void buildPaths(const std::vector<Component>& components, bool endsAtDirectory, bool lastIsPattern,
                ResolvedName& out) {
  std::string path = "/";
  bool searching = true;
  for (size_t i = 0; i < components.size(); ++i) {
    const Component& component = components[i];
    const bool last = i + 1 == components.size();
    // Taken before the last component is appended, so it names the parent, without a trailing '/'
    // unless that is the root.
    if (last && !endsAtDirectory) out.directory = path;
    std::optional<std::string> found;
    // A pattern is not looked up, since it stands for no single entry; it goes into the path as
    // given.
    if (component.fromName && searching && !(last && lastIsPattern)) {
      found = findEntryFolded(path, component.bytes);
      if (!found) searching = false;
    }
    appendComponent(path, found ? *found : component.bytes);
  }
  if (endsAtDirectory) {
    if (path.back() != '/') path += '/';
    out.directory = path;
  }
  out.path = path;
}

}  // namespace

bool equalFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upperByte(a[i]) != upperByte(b[i])) return false;
  }
  return true;
}

bool isWorkFileName(std::string_view name) {
  constexpr std::string_view kPrefix = "morvix.";
  // The size test also ensures that the suffix has at least one byte, which back() below needs.
  if (name.size() <= kPrefix.size() || !equalFolded(name.substr(0, kPrefix.size()), kPrefix)) {
    return false;
  }
  std::string_view suffix = name.substr(kPrefix.size());
  if (equalFolded(suffix, "tmp") || equalFolded(suffix, "msr") || equalFolded(suffix, "log")) {
    return true;
  }
  // "10S" becomes "10"; a lone "s" becomes empty and matches nothing.
  if (suffix.back() == 's' || suffix.back() == 'S') suffix.remove_suffix(1);
  return suffix == "1" || suffix == "2" || suffix == "3" || suffix == "4" || suffix == "5" ||
         suffix == "6" || suffix == "7" || suffix == "8" || suffix == "9" || suffix == "10";
}

ResolvedName resolveName(std::string_view name, bool allowWildcards) {
  ResolvedName out;
  if (name.empty()) {
    out.problem = NameProblem::kRefused;
    return out;
  }
  std::string_view rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    if (name[0] != 'c' && name[0] != 'C') {
      out.problem = NameProblem::kNoSuchDrive;
      return out;
    }
    rest = name.substr(2);
  }
  if (!bytesAcceptable(rest)) {
    out.problem = NameProblem::kRefused;
    return out;
  }

  const std::vector<std::string_view> parts = splitComponents(rest);
  const bool endsWithSeparator = !rest.empty() && isSeparator(rest.back());
  for (size_t i = 0; i < parts.size(); ++i) {
    // With a trailing separator the last part is a directory, so "a*\" is refused even when
    // wildcards are allowed.
    const bool wildcardsHere = allowWildcards && i + 1 == parts.size() && !endsWithSeparator;
    if (!componentAcceptable(parts[i], wildcardsHere)) {
      out.problem = NameProblem::kRefused;
      return out;
    }
  }

  std::vector<Component> components;
  if (rest.empty() || !isSeparator(rest.front())) {
    const std::optional<std::string> cwd = workingDirectory();
    if (!cwd) {
      out.problem = NameProblem::kNoSuchDrive;
      return out;
    }
    for (const std::string_view part : splitComponents(*cwd)) {
      components.push_back({std::string(part), false});
    }
  }
  for (const std::string_view part : parts) {
    if (part == ".") continue;
    // Works on the text alone, without asking the system, and may remove components of the working
    // directory as well as the name's own.
    if (part == "..") {
      if (components.empty()) {
        out.problem = NameProblem::kRefused;
        return out;
      }
      components.pop_back();
      continue;
    }
    components.push_back({std::string(part), true});
  }
  // Measured after ".." has been applied, so components it removed do not count.
  if (contributedLength(components) > kMaxResolvedBytes) {
    out.problem = NameProblem::kRefused;
    return out;
  }

  // The name ends at a directory when its own last word is not a file name: nothing at all
  // behind the drive, a trailing separator, or a final "." or "..".
  const bool endsAtDirectory =
      parts.empty() || endsWithSeparator || parts.back() == "." || parts.back() == "..";
  // Must be set before buildPaths is called, because the pattern test in that call reads it.
  if (!endsAtDirectory) out.lastComponent = std::string(parts.back());
  out.resolved = resolvedKey(components);
  buildPaths(components, endsAtDirectory, allowWildcards && hasWildcard(out.lastComponent), out);
  return out;
}

}  // namespace morvix::platform
