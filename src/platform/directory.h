// Searching directories the way the program's file search does: wildcard patterns, the list
// of ordinary files of a directory, and the case-folded lookup of one name.

#ifndef MORVIX_PLATFORM_DIRECTORY_H_
#define MORVIX_PLATFORM_DIRECTORY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvix::platform {

// Wildcard match of a file name against a pattern: '*' any run of bytes (also empty), '?'
// exactly one byte; letters a-z without regard to case; every other byte exact, the dot
// included. Names are long names, not split into a name and an extension: "*.qbl" matches
// "access.qbl" and "B.QBL" but neither "x.qbl.bak" nor "x.qblx". One rule is kept from the
// short-name search: a pattern ending in ".*" also matches the names without that
// extension, so "*.*" matches every name and "morvix.*" matches "morvix".
bool matchesPattern(std::string_view name, std::string_view pattern);

// The ordinary files of a directory, in ascending byte order of the names: entries whose
// name does not begin with '.' and that are regular files. The type is taken after following
// symbolic links, so a link to a regular file is listed and a dangling link, a link loop, a
// link to a directory, a directory, a device, a FIFO or a socket is not. An entry that
// vanishes while the list is made is left out. Sets *error (when error is not null) to 0, or
// to the errno when the directory cannot be opened or read, or the type of an entry cannot be
// learnt for another reason than these (an I/O error, say); then the result is empty.
std::vector<std::string> listOrdinaryFiles(const std::string& directory, int* error);

// The entry of `directory` named `component` under the case-folded lookup rule: an entry
// whose bytes equal `component` (of any type, a dangling link included) wins; otherwise the
// entry spelt as `component` with A-Z in lower case, the spelling of every file the program
// creates; otherwise the first entry in byte order that equals it with a-z folded. std::nullopt
// when there is none, when `component` is empty, "." or "..", or when the directory cannot be read.
std::optional<std::string> findEntryFolded(const std::string& directory,
                                           std::string_view component);

}  // namespace morvix::platform

#endif  // MORVIX_PLATFORM_DIRECTORY_H_
