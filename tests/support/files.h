// Files as the tests make and read them: whole contents as bytes, scripts
// and other executables, CR LF lines, the names in a directory, and a
// snapshot of a directory's files to tell whether anything changed.
#ifndef MORVIX_TESTS_SUPPORT_FILES_H_
#define MORVIX_TESTS_SUPPORT_FILES_H_

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morvix::test {

namespace fs = std::filesystem;

// The bytes of the file; empty when it cannot be read.
std::string readFile(const fs::path& path);
// Makes the file hold `bytes` (created, or emptied first); throws
// std::runtime_error when it cannot.
void writeFile(const fs::path& path, std::string_view bytes);
// Adds `bytes` at the end of the file (made when missing); throws
// std::runtime_error when it cannot.
void appendFile(const fs::path& path, std::string_view bytes);
// Makes the file hold `bytes`, with mode 0755, so that anyone may run it.
void writeExecutable(const fs::path& path, std::string_view bytes);
// A bash script: a `#!/bin/bash` line, then `body`; mode 0755.
void writeScript(const fs::path& path, std::string_view body);

// Sets the file's modification (and access) time to `seconds`; throws
// std::runtime_error when it cannot.
void setModified(const fs::path& path, std::time_t seconds);

// The size of the file; 0 when there is none (yet).
std::uintmax_t fileSize(const fs::path& path);

// Whether a directory entry of that name exists; a symbolic link is an entry
// of its own, whether or not what it names exists.
bool fileExists(const fs::path& path);

// `n` lines of `value`, each with its CR LF.
std::string crLfLines(std::string_view value, int n);

// The lines of `bytes` cut at each CR LF; the last line needs none.
std::vector<std::string> splitCrLf(const std::string& bytes);

// The names in a directory, in byte order; none when it does not exist.
std::vector<std::string> listDirectory(const fs::path& directory);

// The bytes of a directory entry (a regular file's; none for others) and its
// modification time in nanoseconds.
struct FileState {
  std::string bytes;
  long long modified = 0;
  bool operator==(const FileState&) const = default;
};
// Every entry of the directory by name, links not followed.
std::map<std::string, FileState> snapshot(const fs::path& directory);

}  // namespace morvix::test

#endif  // MORVIX_TESTS_SUPPORT_FILES_H_
