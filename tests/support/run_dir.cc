/*
 * Sets up directories of logs for runs of the programs, prepares launches with substituted
 * helpers, and checks what a run left behind. The launch builders start from launch(), so they
 * share its working directory and fixed PATH, and they hand the substitutes their surroundings
 * through environment variables. The free functions at the end install program copies and get
 * expected results from a Python script to compare with.
 */
#include "support/run_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/paths.h"

namespace morvix::test {

std::string recordLine(const std::string& work) { return "2007-07-09 10:00:00 " + work; }

std::string frequencyFileName(int k) { return "morvix." + std::to_string(k) + "s"; }

// create_directory makes one level only, so the parent of logs() must exist by now.
RunDirTest::RunDirTest() { fs::create_directory(logs()); }

void RunDirTest::log(const std::string& name, const std::string& bytes) const {
  writeFile(logs() / name, bytes);
}

std::string RunDirTest::file(const std::string& name) const { return readFile(logs() / name); }

// The captured output files go beside logs(), so they do not add entries to the directory under
// test.
Launch RunDirTest::launch() const {
  Launch l;
  l.directory = logs();
  l.environment["PATH"] = "/usr/bin:/bin";
  return l;
}

// Builds a separate program directory in which msort is the given program, and launches the morvix
// copy there by path, because the programs look for each other beside themselves. REAL_MSORT lets
// the substitute pass work on to the built msort.
Launch RunDirTest::withProgramAsMsort(const fs::path& program) {
  fs::path bin = dir_ / "fakebin";
  copyPrograms(bin, {"morvix", "morvix-shell"});
  fs::create_directories(state());
  fs::copy_file(program, bin / "msort", fs::copy_options::overwrite_existing);
  Launch l = launch();
  l.program = (bin / "morvix").string();
  l.environment["REAL_MSORT"] = programPath("msort");
  l.environment["STATE"] = state().string();
  return l;
}

// The body runs after the counting lines and can test $CALL, which is 1 in the first sort as the
// missing file counts as 0. The count lives in state(), so it goes on across several launches of
// one test unless the file is removed.
Launch RunDirTest::withFakeMsort(const std::string& body) {
  fs::create_directories(state());
  // Counts the calls, so a script can misbehave in one chosen sort only.
  writeScript(state() / "fake-msort",
              "CALL=$(( $(cat \"$STATE/calls\" 2>/dev/null || echo 0) + 1 ))\n"
              "echo $CALL >\"$STATE/calls\"\n" +
                  body);
  return withProgramAsMsort(state() / "fake-msort");
}

// Runs the real shell first, then `after`. The shell's status is saved in between, so commands in
// `after` do not change what morvix sees unless they exit themselves.
Launch RunDirTest::withWrappedShell(const std::string& after) {
  fs::path bin = dir_ / "shellbin";
  fs::create_directories(bin);
  fs::create_directories(state());
  writeScript(bin / "wrapped-shell",
              "\"$REAL_SHELL\" \"$@\"\nstatus=$?\n" + after + "\nexit $status\n");
  Launch l = launch();
  // environmentWith() drops the test's own COMSPEC before it makes these changes, so this value
  // reaches the program.
  l.environment["COMSPEC"] = (bin / "wrapped-shell").string();
  l.environment["REAL_SHELL"] = programPath("morvix-shell");
  l.environment["STATE"] = state().string();
  return l;
}

void RunDirTest::threeValueLogs() {
  auto line = [](int i) {
    std::string n = std::to_string(i);
    return recordLine("h" + n + "|i" + n + "|u" + n + "|z|m" + n + " /p" + n + " v" + n + "|s" + n +
                      "|b" + n + "|r" + n + "|a" + n + "|") +
           "\r\n";
  };
  // The later record comes first, so the input is not in order already; line(1) reads "2007-07-09
  // 10:00:00 h1|i1|u1|z|m1 /p1 v1|s1|b1|r1|a1|".
  log("A.QBL", line(2) + line(1));
  log("B.QBL", "short\r\n" + line(3));
}

void RunDirTest::expectStartRecordOnly(const std::string& before) {
  std::string runLog = file("morvix.log");
  // Also fails when the log is shorter than `before`, and returns then, which keeps the substr
  // below from throwing.
  ASSERT_EQ(runLog.compare(0, before.size(), before), 0);
  std::vector<std::string> lines = splitCrLf(runLog.substr(before.size()));
  ASSERT_EQ(lines.size(), 2u) << runLog;
  EXPECT_EQ(lines[0], "===");
  EXPECT_EQ(lines[1].rfind("Start ", 0), 0u);
}

void copyPrograms(const fs::path& directory, const std::vector<std::string>& names) {
  fs::create_directories(directory);
  for (const std::string& name : names) {
    // Copied beside and renamed over, as an installer replaces a program:
    // the kernel may hold the old copy against writing for some
    // milliseconds after a run of it has been waited for (ETXTBSY).
    fs::path fresh = directory / (name + ".new");
    fs::copy_file(programPath(name), fresh, fs::copy_options::overwrite_existing);
    fs::permissions(fresh, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::rename(fresh, directory / name);
  }
}

// The result is false when the script succeeds but there is no first frequency file; a failing
// script throws instead.
bool oracle(const fs::path& logs, const fs::path& out) {
  fs::create_directories(out);
  Launch l;
  l.program = "/usr/bin/env";
  l.arguments = {"python3", sourcePath("tests/tools/oracle.py"), logs.string(), out.string()};
  l.output = Stream::file("/dev/null");
  l.errors = Stream::file("/dev/null");
  if (runToEnd(l).exitStatus != 0) throw std::runtime_error("oracle failed on " + logs.string());
  return fileExists(out / frequencyFileName(1));
}

std::vector<std::string> differingFrequencyFiles(const fs::path& run, const fs::path& expected) {
  std::vector<std::string> differ;
  for (int k = 1; k <= 10; ++k) {
    std::string name = frequencyFileName(k);
    // The existence check is needed because readFile gives "" for a missing file, which would
    // equal an expected file that is empty or missing.
    if (!fileExists(run / name) || readFile(run / name) != readFile(expected / name)) {
      differ.push_back(name);
    }
  }
  return differ;
}

}  // namespace morvix::test
