// Running the built msort in tests: random inputs of the shapes that break
// line sorts, to compare with the reference sort of the test-support library,
// and a fixture that runs the binary (through the library's launcher) in a
// fresh temporary directory.
#ifndef MORVIX_TESTS_MSORT_MSORT_RUN_H_
#define MORVIX_TESTS_MSORT_MSORT_RUN_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/line_sort.h"
#include "support/process.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace morvix::msort::e2e {

using test::descriptorTarget;
using test::readFile;
using test::referenceSort;
using test::writeFile;

// kRuns: runs of one line repeated, as in a file of values written in order
// (a run may cross every block, sample and spill boundary of the sorter).
enum class Shape {
  kAllBytes,
  kPrefixes,
  kRepeats,
  kSharedPrefix,
  kRepeatsThenUnique,
  kMixed,
  kRuns
};

std::string randomBytes(std::mt19937_64& rng, size_t n, unsigned alphabet);
std::string randomInput(uint64_t seed, Shape shape, size_t lines);

// True when a descriptor of process `pid` points into `dir`: msort holds a
// temporary file there.
bool holdsTempFile(pid_t pid, const std::string& dir);

struct Result {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs msort in a fresh directory dir_ with a directory for its temporary
// files, tempDir_. A msort the test leaves running is killed at its end.
class MsortTest : public testing::Test {
 private:
  test::TempDir made_{"msort-test"};

 protected:
  void SetUp() override;

  // Starts msort with stdin from `inFd`, stdout to `outPath` and stderr to
  // dir_/err; returns the pid. `inChild` runs in the child right before the
  // program is started (resource limits, closed descriptors).
  pid_t start(const std::vector<std::string>& args, int inFd, const std::string& outPath,
              const std::function<void()>& inChild = {});
  Result finish(pid_t pid, const std::string& outPath);

  // Runs msort on `input` given as a file on stdin, with -T into tempDir_.
  Result run(std::vector<std::string> args, const std::string& input,
             const std::string& outPath = "", const std::function<void()>& inChild = {});
  // The same with `input` through a pipe, whose size msort does not know in
  // advance.
  Result runPiped(std::vector<std::string> args, const std::string& input,
                  const std::function<void()>& inChild = {});

  bool tempDirEmpty() const;

  std::string dir_ = made_.string();
  std::string tempDir_ = dir_ + "/tmp";

 private:
  test::Launch launchOf(std::vector<std::string> args, const std::string& outPath,
                        const std::function<void()>& inChild) const;

  std::map<pid_t, test::Running> running_;
};

}  // namespace morvix::msort::e2e

#endif  // MORVIX_TESTS_MSORT_MSORT_RUN_H_
