// Fresh temporary directories: TempDir for a directory of its own anywhere
// (a suite's shared input, a second directory in a test), and TempDirTest,
// the fixture that gives each test one and may make it the working directory.
#ifndef MORVIX_TESTS_SUPPORT_TEMP_DIR_H_
#define MORVIX_TESTS_SUPPORT_TEMP_DIR_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace morvix::test {

namespace fs = std::filesystem;

// A new, empty directory under TMPDIR (or /tmp), named `prefix` and six
// random characters, by its real path (no link in it, as the programs see
// it through getcwd). Removed with everything in it at the end, also where a
// test took away the owner's permissions on it. Throws std::runtime_error
// when it cannot be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "morvix-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string string() const { return path_.string(); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Each test in a fresh temporary directory dir_, removed after the test.
class TempDirTest : public ::testing::Test {
 protected:
  // Makes `directory` (by default dir_) the working directory; the previous
  // one comes back when the test ends, before dir_ is removed, whatever
  // TearDown a fixture has, and the test fails should it not.
  void enterDir(const fs::path& directory = {});

  TempDir dir_;

 private:
  // Goes back to the directory it was made in.
  class Return {
   public:
    Return();
    ~Return();
    Return(const Return&) = delete;
    Return& operator=(const Return&) = delete;

   private:
    fs::path previous_;
  };
  std::optional<Return> return_;  // after dir_: it goes back before dir_ goes
};

}  // namespace morvix::test

#endif  // MORVIX_TESTS_SUPPORT_TEMP_DIR_H_
