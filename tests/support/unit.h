// For the unit tests, which run the program's code in the test process: a
// console that keeps the bytes written to it, the check that a step ends
// with a given run error, and RunStateTest, the fixture that runs each test
// in a fresh working directory with that console and a fresh run state, and
// puts back every platform service a test replaced.
#ifndef MORVIX_TESTS_SUPPORT_UNIT_H_
#define MORVIX_TESTS_SUPPORT_UNIT_H_

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "support/captured_console.h"
#include "support/temp_dir.h"

namespace morvix::test {

// Runs `body` and expects it to end with run error `number`.
::testing::AssertionResult runErrorOf(int number, const std::function<void()>& body);
#define EXPECT_RUN_ERROR(number, body) EXPECT_TRUE(::morvix::test::runErrorOf(number, body))

// Each test in a fresh temporary directory, which is its working directory,
// with a captured, redirected console and a fresh run state. Every platform
// service a test replaced (files, console, processes, clock) is put back
// afterwards, and an interrupt request cleared.
class RunStateTest : public TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Restarts the run state with the console as `console_` now says.
  void restartRun();
  // Every console byte written so far, the buffered ones included.
  const std::string& consoleBytes();
  // Forgets the console bytes written so far, the buffered ones included.
  void clearConsole();

  CapturedConsole console_;
};

// The run's interpreter setting (COMSPEC) as it was when made, put back when
// destroyed, so that a fixture holding one may change it freely.
// useBuiltShell() names the built morvix-shell: the test programs are not
// built beside it, where the run looks by default.
class SavedInterpreter {
 public:
  SavedInterpreter();
  ~SavedInterpreter();
  SavedInterpreter(const SavedInterpreter&) = delete;
  SavedInterpreter& operator=(const SavedInterpreter&) = delete;

  void useBuiltShell();

 private:
  std::optional<std::string> saved_;
};

}  // namespace morvix::test

#endif  // MORVIX_TESTS_SUPPORT_UNIT_H_
