// Running the built msort in tests: a reference sort of the tests' own that
// cuts lines as the program's reader does and compares them as unsigned
// bytes, random inputs of the shapes that break line sorts, and a fixture
// that runs the binary in a fresh temporary directory.
#ifndef MORVIX_TESTS_MSORT_MSORT_RUN_H_
#define MORVIX_TESTS_MSORT_MSORT_RUN_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace morvix::msort::e2e {

std::string msortBinary();

// A line ends at CR, an LF right after it belongs to the line end,
// everything else is kept; ascending unsigned byte order; CR LF after each.
std::string referenceSort(const std::string& input, bool reverse);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);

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
// Where descriptor `fd` of process `pid` points ("" when it is closed).
std::string descriptorTarget(pid_t pid, int fd);

struct Result {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs msort in a fresh directory dir_ with a directory for its temporary
// files, tempDir_.
class MsortTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts msort with stdin from `inFd`, stdout to `outPath` and stderr to
  // dir_/err; returns the pid. `inChild` runs in the child right before the
  // program is started (resource limits, closed descriptors).
  pid_t start(const std::vector<std::string>& args, int inFd, const std::string& outPath,
              const std::function<void()>& inChild = {});
  Result finish(pid_t pid, const std::string& outPath);

  // Runs msort on `input` given as a file on stdin, with -T into tempDir_.
  Result run(std::vector<std::string> args, const std::string& input,
             const std::string& outPath = "", const std::function<void()>& inChild = {});

  bool tempDirEmpty() const;

  std::string dir_;
  std::string tempDir_;
};

}  // namespace morvix::msort::e2e

#endif  // MORVIX_TESTS_MSORT_MSORT_RUN_H_
