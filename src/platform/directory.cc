#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/names.h"
#include "platform/system_calls.h"

namespace morvix::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

char foldByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameByte(char n, char p) { return foldByte(n) == foldByte(p); }

// Iterative match with one backtrack point for the last '*': a later '*' makes every
// earlier choice final, so the work stays proportional to name length times pattern length
// and no pattern can make it explode.
bool globMatch(std::string_view name, std::string_view pattern) {
  size_t n = 0;
  size_t p = 0;
  size_t starP = std::string_view::npos;
  size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || sameByte(name[n], pattern[p]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool isDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

std::string joinPath(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

bool matchesPattern(std::string_view name, std::string_view pattern) {
  if (globMatch(name, pattern)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return globMatch(name, pattern.substr(0, pattern.size() - 2));
  }
  return false;
}

std::vector<std::string> listOrdinaryFiles(const std::string& directory, int* error) {
  std::vector<std::string> names;
  int failure = 0;
  DirHandle dir(sys::repeated([&] { return sys::opendir(directory.c_str()); }));
  if (!dir) {
    failure = errno;
  } else {
    const int dirFd = dirfd(dir.get());
    for (;;) {
      const dirent* entry = sys::repeated([&] { return sys::readdir(dir.get()); });
      if (entry == nullptr) {
        failure = errno;
        break;
      }
      if (entry->d_name[0] == '.') continue;
      struct stat info;
      // Following links: a log kept elsewhere and linked in is still a log. Reading through a
      // link is harmless, and removal unlinks the link, never its target.
      if (sys::repeated([&] { return sys::fstatat(dirFd, entry->d_name, &info, 0); }) != 0) {
        // Not an ordinary file: a dangling link, a link loop, an entry gone meanwhile. Any
        // other failure would leave a log out unseen, so the list fails.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) continue;
        failure = errno;
        break;
      }
      if (S_ISREG(info.st_mode)) names.emplace_back(entry->d_name);
    }
  }
  if (error != nullptr) *error = failure;
  if (failure != 0) {
    names.clear();
    return names;
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> findEntryFolded(const std::string& directory,
                                           std::string_view component) {
  if (component.empty() || isDotOrDotDot(component)) return std::nullopt;
  struct stat info;
  // The exact entry wins whatever else the directory holds, so one lstat settles the usual
  // case without reading a directory of thousands of logs for every name.
  auto exists = [&](std::string_view name) {
    std::string path = joinPath(directory, name);
    return sys::repeated([&] { return sys::lstat(path.c_str(), &info); }) == 0;
  };
  if (exists(component)) return std::string(component);
  // Next the spelling the program gives the files it creates, so that a name in capitals
  // finds the file the run wrote, whatever case variants stand beside it.
  std::string lower(component);
  for (char& c : lower) c = lowerByte(c);
  if (lower != component && exists(lower)) return lower;
  DirHandle dir(sys::repeated([&] { return sys::opendir(directory.c_str()); }));
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = sys::repeated([&] { return sys::readdir(dir.get()); })) {
    const std::string_view candidate(entry->d_name);
    if (isDotOrDotDot(candidate) || !equalFolded(candidate, component)) continue;
    if (!best || candidate < *best) best = std::string(candidate);
  }
  return best;
}

}  // namespace morvix::platform
