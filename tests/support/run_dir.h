// The frame of the tests that run the built morvix: RunDirTest, a fresh
// directory with a logs directory in it for the logs and the work files of a
// run, launches of morvix there, fake outside programs that stand in for
// msort or wrap the interpreter, and logs of known results; and the results
// of the independent oracle (tests/tools/oracle.py) to compare a run with.
#ifndef MORVIX_TESTS_SUPPORT_RUN_DIR_H_
#define MORVIX_TESTS_SUPPORT_RUN_DIR_H_

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace morvix::test {

namespace fs = std::filesystem;

// A record line: the 20-byte stamp and blank, then the work text.
std::string recordLine(const std::string& work);
// The frequency file of channel `k`: "morvix.<k>s".
std::string frequencyFileName(int k);

class RunDirTest : public TempDirTest {
 protected:
  RunDirTest();  // makes logs()

  fs::path logs() const { return dir_ / "logs"; }
  void log(const std::string& name, const std::string& bytes) const;
  std::string file(const std::string& name) const;

  // A launch of morvix in logs() with a PATH that holds no msort, so the
  // interpreter takes the one beside itself.
  Launch launch() const;
  // The same, with a fake msort (a bash script with `body`) beside copies of
  // morvix and morvix-shell, where the interpreter looks first. The script
  // sees REAL_MSORT (the built msort), STATE (a directory for its markers)
  // and CALL (1 to 20: which sort of the run this is, two per channel).
  Launch withFakeMsort(const std::string& body);
  // The same with `program` (copied) as msort.
  Launch withProgramAsMsort(const fs::path& program);
  // The same, with COMSPEC naming a bash script that runs the real
  // interpreter with the arguments it got ("$@"), then runs `after`.
  Launch withWrappedShell(const std::string& after);
  fs::path state() const { return dir_ / "state"; }

  // Two logs whose three usable lines give every channel three distinct
  // values ("<letter>1" to "<letter>3"), and one short line.
  void threeValueLogs();
  // The run log holds the Start record and no End record (after `before`).
  void expectStartRecordOnly(const std::string& before = "");
};

// Copies the built programs `names` into `directory`, so that a run sees a
// chosen set of programs, or an unprivileged user can run them.
void copyPrograms(const fs::path& directory, const std::vector<std::string>& names);

// Runs the oracle on `logs` into `out`; false when it finds no line that
// yields values (a run then ends with error 62). Throws when it fails.
bool oracle(const fs::path& logs, const fs::path& out);
// The names of the ten frequency files of `run` that are missing or differ
// from those of `expected`.
std::vector<std::string> differingFrequencyFiles(const fs::path& run, const fs::path& expected);

}  // namespace morvix::test

#endif  // MORVIX_TESTS_SUPPORT_RUN_DIR_H_
