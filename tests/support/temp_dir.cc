/*
 * Makes scratch directories that delete themselves, and changes the working directory under a
 * guard whose destructor goes back.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace morvix::test {

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp writes the random characters into its argument, so it needs a writable,
  // null-terminated copy.
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern + " failed");
  path_ = fs::canonical(name.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // remove_all could not empty a directory whose owner lacks write permission.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void TempDirTest::enterDir(const fs::path& directory) {
  // Only the first call records the way back, so repeated calls still return to the directory
  // before them all.
  if (!return_) return_.emplace();
  fs::current_path(directory.empty() ? dir_.path() : directory);
}

TempDirTest::Return::Return() : previous_(fs::current_path()) {}

TempDirTest::Return::~Return() {
  std::error_code failed;
  fs::current_path(previous_, failed);
  if (failed) ADD_FAILURE() << "cannot go back to " << previous_ << ": " << failed.message();
}

}  // namespace morvix::test
