// Where the tests find what they run: the built programs (morvix,
// morvix-shell, msort, morvix-report, morvix-merge, morvix-dask), which lie
// in one directory as they do once installed, the helper programs built with
// the suites, and the source tree. Every test asks here, so that a build tree
// laid out otherwise changes this file's .cc and tests/support/CMakeLists.txt
// only.
#ifndef MORVIX_TESTS_SUPPORT_PATHS_H_
#define MORVIX_TESTS_SUPPORT_PATHS_H_

#include <string>

namespace morvix::test {

// The directory of the built programs: MORVIX_BIN_DIR from the environment
// when it is set, else the build tree's.
std::string binDir();

// The path of the program `name`: a built program (in binDir()), or a helper
// program of the suites ("morvix_fd_probe", "morvix_shell_probe"). A name
// that holds a '/' is a path already and comes back as it is. Throws
// std::invalid_argument for any other name.
std::string programPath(const std::string& name);

// The top of the source tree, and `relative` below it.
std::string sourceDir();
std::string sourcePath(const std::string& relative);

}  // namespace morvix::test

#endif  // MORVIX_TESTS_SUPPORT_PATHS_H_
