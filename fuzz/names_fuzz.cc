// Fuzzes resolveName, with and without wildcards, in a small working
// directory of its own: refused names are refused for a reason the contract
// names, and a resolved name has the promised shape.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/names.h"

namespace morvix::fuzz {
namespace {

using platform::NameProblem;
using platform::ResolvedName;

// Set once by makeWorkingDirectory before the first input; checkResolved then adds it to the size
// limit of relative names.
std::size_t gWorkingLength = 0;  // length of the working directory's resolved name
std::filesystem::path gWorkingDirectory;

// Runs at exit. The error_code overload keeps a failed removal from throwing out of the exit
// handler, which would terminate the process.
void removeWorkingDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(gWorkingDirectory, ignored);
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The cast matters where char is signed: bytes from 128 up would be negative there and count as
// below 32.
bool isRefusedByte(char c) {
  return static_cast<unsigned char>(c) < 32 ||
         std::string_view("\"+,:;<=>[]|").find(c) != std::string_view::npos;
}

// Works one way only: it demands a problem where the name must have one, but accepts a refusal for
// which it knows no cause.
void checkRefusal(std::string_view name, bool wildcards, const ResolvedName& r) {
  // The drive prefix comes off first because ':' is itself a refused byte. "C:A" leaves "A", while
  // the second colon of "C:A:B" is still caught.
  std::string_view body = name.size() >= 2 && name[1] == ':' ? name.substr(2) : name;
  bool otherDrive = name.size() >= 2 && name[1] == ':' &&
                    ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) &&
                    name[0] != 'c' && name[0] != 'C';
  if (name.empty()) check(r.problem == NameProblem::kRefused, "an empty name is refused");
  // This holds even when the rest is bad too: "D:a|b" must report the drive, not the '|'.
  if (otherDrive) check(r.problem == NameProblem::kNoSuchDrive, "another drive is no drive");
  std::size_t lastSeparator = body.find_last_of("\\/");
  for (std::size_t i = 0; i < body.size(); ++i) {
    bool wildcard = body[i] == '*' || body[i] == '?';
    // Wildcards may stand only behind the last separator. In "A*\B" the star is at 1 and the
    // separator at 2, so it is misplaced; in "A\B*" it is at 3, behind the separator at 1.
    bool misplaced =
        wildcard && (!wildcards || (lastSeparator != std::string_view::npos && i < lastSeparator));
    if (isRefusedByte(body[i]) || misplaced) {
      if (r.problem == NameProblem::kNone) dump("name", name);
      check(r.problem != NameProblem::kNone,
            "a name with a refused byte or a misplaced wildcard was resolved");
    }
  }
}

void checkResolved(std::string_view name, bool wildcards, const ResolvedName& r) {
  const std::string& s = r.resolved;
  check(s.rfind("C:\\", 0) == 0, "resolved begins with C:\\");
  for (std::size_t i = 0; i < s.size(); ++i) {
    check(s[i] < 'a' || s[i] > 'z', "resolved holds a lowercase letter");
    // Starts at 2 to pass over the colon of "C:".
    if (i >= 2) check(!isRefusedByte(s[i]), "resolved holds a refused byte");
    if (!wildcards) check(s[i] != '*' && s[i] != '?', "resolved holds a wildcard");
  }
  check(s == "C:\\" || s.back() != '\\', "resolved ends in a separator");
  check(s.find("\\\\") == std::string::npos, "resolved holds an empty component");
  std::string_view body = name.size() >= 2 && name[1] == ':' ? name.substr(2) : name;
  bool absolute = !body.empty() && isSeparator(body[0]);
  // A relative name is resolved behind the working directory, so that length is allowed on top:
  // with 40 bytes there, the limit is 169. "C:A" counts as relative, since its body has no leading
  // separator.
  std::size_t limit = absolute ? 129 : gWorkingLength + 129;
  if (s.size() > limit) dump("resolved", s);
  check(s.size() <= limit, "resolved beyond 129 bytes for the name's own components");
  check(!r.path.empty() && r.path[0] == '/', "path is absolute");
  if (r.lastComponent.empty()) {
    check(r.path.back() == '/', "a name ending at a directory gives a path ending in /");
  } else {
    check(r.lastComponent.find_first_of("\\/") == std::string::npos,
          "last component holds a separator");
    std::string_view pathLast = std::string_view(r.path).substr(r.path.find_last_of('/') + 1);
    // Compared without regard to case, because the path may carry a directory entry's own
    // spelling.
    check(platform::equalFolded(pathLast, r.lastComponent), "path ends in the last component");
    // The size test must come first: without it the subtraction could wrap and substr would throw.
    check(name.size() >= r.lastComponent.size() &&
              name.substr(name.size() - r.lastComponent.size()) == r.lastComponent,
          "last component as the name gives it");
  }
}

void checkName(std::string_view name, bool wildcards) {
  ResolvedName r = platform::resolveName(name, wildcards);
  checkRefusal(name, wildcards, r);
  if (r.problem != NameProblem::kNone) {
    check(r.resolved.empty() && r.path.empty() && r.directory.empty() && r.lastComponent.empty(),
          "on a problem only the problem is set");
    return;
  }
  checkResolved(name, wildcards, r);
  // A second call shows whether the first left state behind that changes the answer.
  ResolvedName again = platform::resolveName(name, wildcards);
  check(again.problem == NameProblem::kNone && again.resolved == r.resolved && again.path == r.path,
        "the same name resolves the same way twice");
}

// A fixed working directory with a few entries for the case-folded lookup.
void makeWorkingDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvix-fuzz-names-XXXXXX";
  // mkdtemp fills in the X's in place, so dir points into pattern and is valid only while pattern
  // lives.
  char* dir = mkdtemp(pattern.data());
  check(dir != nullptr, "mkdtemp");
  std::filesystem::path top(dir);
  gWorkingDirectory = top;
  std::atexit(removeWorkingDirectory);
  std::filesystem::create_directories(top / "Logs" / "old");
  for (const char* file : {"Logs/Day1.qbl", "Logs/DAY2.QBL", "morvix.tmp", "README"}) {
    std::FILE* f = std::fopen((top / file).c_str(), "w");
    check(f != nullptr, "fixture file");
    std::fclose(f);
  }
  check(chdir(dir) == 0, "chdir");
  // Must follow chdir, as "." is resolved against the current directory.
  ResolvedName here = platform::resolveName(".");
  check(here.problem == NameProblem::kNone, "the working directory resolves");
  gWorkingLength = here.resolved.size();
}

}  // namespace
}  // namespace morvix::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  morvix::fuzz::makeWorkingDirectory();
  return 0;
}

// The first byte chooses whether wildcards are allowed; the rest is the name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no flag, and size - 1 would wrap. A single byte gives the empty
  // name.
  if (size == 0) return 0;
  std::string_view name(reinterpret_cast<const char*>(data) + 1, size - 1);
  morvix::fuzz::checkName(name, (data[0] & 1) != 0);
  return 0;
}
