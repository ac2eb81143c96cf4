/*
 * Gives each test its own directory and captured console, and judges whether a body ended in the
 * expected run error. Set-up enters the directory and installs the console before it starts the
 * run. Tear-down goes the other way: channels are closed and output flushed while the console is
 * still installed, then the services are reset and the directory is deleted.
 */
#include "test_support.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "basis/channels.h"
#include "basis/failure.h"
#include "basis/print.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace morvix::unit {

namespace fs = std::filesystem;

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

void TempDirTest::SetUp() {
  previous_ = fs::current_path();
  std::string pattern = (fs::temp_directory_path() / "morvix-unit-XXXXXX").string();
  // mkdtemp replaces the X letters in place, so afterwards the pattern is the directory's name.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  fs::current_path(dir_);
  platform::setConsole(&console_);
  restartRun();
}

void TempDirTest::TearDown() {
  closeAllChannels([](const RunError&) {});
  flushConsole();
  platform::setConsole(nullptr);
  platform::setFiles(nullptr);
  platform::setProcesses(nullptr);
  platform::setClock(nullptr);
  platform::clearInterruptRequest();
  fs::current_path(previous_);
  std::error_code ignored;
  // A test may have taken rights away from the directory, which would stop the removal. Errors go
  // to the ignored code, so tear-down does not throw.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(dir_, ignored);
}

void TempDirTest::restartRun() {
  closeAllChannels([](const RunError&) {});
  platform::clearInterruptRequest();
  startRun();
  // Cleared last, so that bytes sent to the console by closing or starting do not count.
  console_.clear();
}

const std::string& TempDirTest::consoleBytes() {
  flushConsole();
  return console_.bytes();
}

void TempDirTest::clearConsole() {
  flushConsole();
  console_.clear();
}

void writeFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

std::string readFile(const std::string& name) {
  // A file that cannot be opened reads as empty text; use fileExists to tell the two apart.
  std::ifstream in(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The link itself is looked at, so a link to a missing target counts as existing.
bool fileExists(const std::string& name) { return fs::exists(fs::symlink_status(name)); }

}  // namespace morvix::unit
