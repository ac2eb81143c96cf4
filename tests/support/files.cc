/*
 * Moves whole files between disk and memory as raw bytes and inspects directories for the tests. A
 * script is an executable with a bash line in front, and an executable is a plain written file
 * whose mode is then set. The writers throw on failure, whereas readFile, fileSize and
 * listDirectory give an empty or zero result for something missing; fileExists tells missing from
 * empty. snapshot throws when its directory is missing.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morvix::test {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so an error that shows only then, such as a full disk, is still
  // seen by the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void appendFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot append to " + path.string());
}

void writeExecutable(const fs::path& path, std::string_view bytes) {
  writeFile(path, bytes);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

void writeScript(const fs::path& path, std::string_view body) {
  writeExecutable(path, "#!/bin/bash\n" + std::string(body));
}

void setModified(const fs::path& path, std::time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}

std::uintmax_t fileSize(const fs::path& path) {
  std::error_code missing;
  std::uintmax_t size = fs::file_size(path, missing);
  return missing ? 0 : size;
}

bool fileExists(const fs::path& path) {
  std::error_code ignored;
  // On an error symlink_status gives a status that does not count as existing, so the answer is
  // false.
  return fs::exists(fs::symlink_status(path, ignored));
}

std::string crLfLines(std::string_view value, int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    bytes += value;
    bytes += "\r\n";
  }
  return bytes;
}

std::vector<std::string> splitCrLf(const std::string& bytes) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < bytes.size();) {
    // Without a further CR LF, find gives npos and min cuts it to the size: for "a\r\nb" end is 1
    // and start 3, then end is 4 and start 6, which ends the loop.
    std::size_t end = std::min(bytes.find("\r\n", start), bytes.size());
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> listDirectory(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(directory, missing)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, FileState> snapshot(const fs::path& directory) {
  std::map<std::string, FileState> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    FileState state;
    // lstat describes a link itself, so a link is not read here, even one to a regular file.
    if (S_ISREG(st.st_mode)) state.bytes = readFile(entry.path());
    state.modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    files[entry.path().filename().string()] = state;
  }
  return files;
}

}  // namespace morvix::test
