/*
 * Turns program names and source-relative names into paths, from the environment and from macros
 * set at build time. The programs go through binDir(), so one variable redirects them all
 * together; the helper programs and the source tree keep their built-in places.
 */
#include "support/paths.h"

#include <cstdlib>
#include <map>
#include <stdexcept>

namespace morvix::test {
namespace {

// The programs a user runs: they find each other beside themselves, so they
// are always found together in binDir().
constexpr const char* kBuiltPrograms[] = {"morvix",        "morvix-shell", "msort",
                                          "morvix-report", "morvix-merge", "morvix-dask"};

}  // namespace

std::string binDir() {
  const char* dir = std::getenv("MORVIX_BIN_DIR");
  // A variable that is set but empty counts as unset, since it would turn "msort" into "/msort".
  return dir != nullptr && *dir != '\0' ? dir : MORVIX_BIN_DIR;
}

std::string programPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const char* program : kBuiltPrograms) {
    if (name == program) return binDir() + "/" + name;
  }
  static const std::map<std::string, std::string> kHelpers = {
      {"morvix_fd_probe", MORVIX_FD_PROBE},
      {"morvix_shell_probe", MORVIX_SHELL_PROBE},
  };
  auto helper = kHelpers.find(name);
  if (helper != kHelpers.end()) return helper->second;
  throw std::invalid_argument("no program of the tests is named " + name);
}

std::string sourceDir() { return MORVIX_SOURCE_DIR; }

std::string sourcePath(const std::string& relative) { return sourceDir() + "/" + relative; }

}  // namespace morvix::test
