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

#include "platform/console.h"
#include "support/temp_dir.h"

namespace morvix::test {

// Runs `body` and expects it to end with run error `number`.
::testing::AssertionResult runErrorOf(int number, const std::function<void()>& body);
#define EXPECT_RUN_ERROR(number, body) EXPECT_TRUE(::morvix::test::runErrorOf(number, body))

// A console that keeps every byte written to it.
class CapturedConsole final : public platform::ConsoleDevice {
 public:
  bool inputIsTerminal() override { return inputTerminal_; }
  bool outputIsTerminal() override { return outputTerminal_; }
  bool terminalIsUtf8() override { return utf8_; }
  void write(const char* bytes, std::size_t count) override { bytes_.append(bytes, count); }

  void setTerminal(bool input, bool output, bool utf8) {
    inputTerminal_ = input;
    outputTerminal_ = output;
    utf8_ = utf8;
  }
  // What reached the device so far (call flushConsole() first).
  const std::string& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  bool inputTerminal_ = false;
  bool outputTerminal_ = false;
  bool utf8_ = false;
  std::string bytes_;
};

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
