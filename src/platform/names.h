// File names as the program sees them: one drive C:, whose root is the Linux root and whose
// current directory is the process's working directory. resolveName turns a name into the
// key under which open files are compared and into the Linux path to hand to the system.
// docs/shell.md describes the rules as built, for a user.

#ifndef MORVIX_PLATFORM_NAMES_H_
#define MORVIX_PLATFORM_NAMES_H_

#include <string>
#include <string_view>

namespace morvix::platform {

// Why resolveName refused a name. The platform only tells the cause; what
// it means for a run, or for morvix-shell, the caller decides.
enum class NameProblem {
  kNone,
  kRefused,      // the name breaks a rule of names (a byte, a wildcard, a dot, "..", the length)
  kNoSuchDrive,  // a drive other than C:, or the working directory cannot be read
};

// Outcome of turning a name the program was given into a full path.
struct ResolvedName {
  NameProblem problem = NameProblem::kNone;
  std::string resolved;       // "C:\\DIR\\FILE.EXT": capitals, '\' separators; the key under
                              // which open files are compared
  std::string path;           // the Linux path to hand to the system (components found
                              // case-folded; components not found kept as given)
  std::string directory;      // the Linux path of the directory that holds the last component
  std::string lastComponent;  // the last component as the name gives it (bytes unchanged; for
                              // removal it may be a pattern with * and ?); empty when the name
                              // ends at a directory
};

// Resolves `name` against the working directory. With allowWildcards (removal, the shell's
// dir), '*' and '?' are allowed in the last component.
//
// Contract, beyond the field comments above:
// - A leading "X:" names drive X; c and C are the only drive, any other letter is
//   kNoSuchDrive.
//   "C:name" is relative. '\' and '/' both separate; empty components ("a//b") count as one
//   separator.
// - The components the name contributes are judged (kRefused for a byte below 32, one of
//   `" + , : ; < = > [ ] |`, a misplaced wildcard, a second dot, a leading dot other than
//   "." and "..", a ".." above the root, more than 129 bytes for "C:\" plus those
//   components); the working directory's components are taken as the system gives them.
// - An empty name is refused (kRefused). A name that ends at a directory ("logs\", "..", "C:",
//   "\") gives an empty lastComponent; then `directory` is that directory and `path` ends in
//   '/', so that the system refuses to treat a file named so as a directory.
// - `path` is always absolute. `resolved` has no trailing '\' except for the root "C:\".
// - On a problem only `problem` is set. getcwd failing (relative names only) is
//   kNoSuchDrive.
// Never throws for a bad name and prints nothing; it reads directories for the lookup.
ResolvedName resolveName(std::string_view name, bool allowWildcards = false);

// True when a and b are equal with the letters a-z folded (no other folding).
bool equalFolded(std::string_view a, std::string_view b);

// Whether `name`, one component, is the name of one of the program's work files: "morvix."
// followed by "tmp", "msr", "log", "1" to "10" or "1s" to "10s", the letters a-z in any case.
// Such a file is never read or written through a symbolic link.
bool isWorkFileName(std::string_view name);

}  // namespace morvix::platform

#endif  // MORVIX_PLATFORM_NAMES_H_
