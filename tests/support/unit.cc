/*
 * Lets unit tests run the program's code in their own process, checking the run errors it throws
 * and resetting the state it leaves. A test's run starts only after its directory and console are
 * in place. At the end the channels are closed and the console flushed while the test's services
 * are still installed, and only then are those taken out.
 */
#include "support/unit.h"

#include <cstdlib>

#include "basis/channels.h"
#include "basis/failure.h"
#include "basis/print.h"
#include "basis/run_error.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "support/paths.h"

namespace morvix::test {

::testing::AssertionResult runErrorOf(int number, const std::function<void()>& body) {
  try {
    body();
  } catch (const RunError& error) {
    if (error.number == number) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "run error " << error.number << " instead of " << number;
  } catch (const Interrupt&) {
    return ::testing::AssertionFailure() << "an interrupt instead of run error " << number;
  }
  return ::testing::AssertionFailure() << "no run error; expected " << number;
}

void RunStateTest::SetUp() {
  enterDir();
  platform::setConsole(&console_);
  restartRun();
}

void RunStateTest::TearDown() {
  closeAllChannels([](const RunError&) {});
  flushConsole();
  platform::setConsole(nullptr);
  platform::setFiles(nullptr);
  platform::setProcesses(nullptr);
  platform::setClock(nullptr);
  platform::clearInterruptRequest();
}

void RunStateTest::restartRun() {
  closeAllChannels([](const RunError&) {});
  platform::clearInterruptRequest();
  startRun();
  // Cleared last, so that console output from closing or starting does not count as the test's
  // own.
  console_.clear();
}

const std::string& RunStateTest::consoleBytes() {
  flushConsole();
  return console_.bytes();
}

void RunStateTest::clearConsole() {
  // Without the flush, old buffered bytes would turn up in the next consoleBytes().
  flushConsole();
  console_.clear();
}

SavedInterpreter::SavedInterpreter() {
  // An unset COMSPEC leaves saved_ empty and is unset again at the end; one set to "" is kept as
  // set.
  if (const char* value = std::getenv("COMSPEC")) saved_ = value;
}

SavedInterpreter::~SavedInterpreter() {
  if (saved_) {
    ::setenv("COMSPEC", saved_->c_str(), 1);
  } else {
    ::unsetenv("COMSPEC");
  }
}

void SavedInterpreter::useBuiltShell() {
  ::setenv("COMSPEC", programPath("morvix-shell").c_str(), 1);
}

}  // namespace morvix::test
