// Helpers for the unit tests: checking the error number of a run error, a
// console that captures its bytes, a file service that fails chosen calls,
// and a fixture that runs each test in a fresh temporary directory.
#ifndef MORVIX_TESTS_UNIT_TEST_SUPPORT_H_
#define MORVIX_TESTS_UNIT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "basis/run_error.h"
#include "platform/console.h"
#include "platform/files.h"

namespace morvix::unit {

// Runs `body` and expects it to end with run error `number`.
::testing::AssertionResult runErrorOf(int number, const std::function<void()>& body);
#define EXPECT_RUN_ERROR(number, body) EXPECT_TRUE(::morvix::unit::runErrorOf(number, body))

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

// The system's file service, with one kind of call made to fail.
class FailingFiles final : public platform::FileService {
 public:
  // The `nth` write (counted from 1) and every later one fail with `error`.
  void failWritesFrom(int nth, int error) {
    failWriteFrom_ = nth;
    writeError_ = error;
  }
  // Every close fails with `error` (the handle is closed all the same).
  void failCloses(int error) { closeError_ = error; }
  void denyWriting() { mayWrite_ = false; }
  // Every open in `mode` fails with `error`.
  void failOpens(platform::OpenMode mode, int error) {
    openMode_ = mode;
    openError_ = error;
  }
  void failTruncates(int error) { truncateError_ = error; }
  int writes() const { return writes_; }

  platform::SysResult open(const std::string& path, platform::OpenMode mode) override {
    if (openError_ != 0 && mode == openMode_) return {0, openError_};
    return real().open(path, mode);
  }
  platform::SysResult read(int handle, void* buffer, std::size_t count) override {
    return real().read(handle, buffer, count);
  }
  platform::SysResult write(int handle, const void* buffer, std::size_t count) override {
    ++writes_;
    if (failWriteFrom_ > 0 && writes_ >= failWriteFrom_) return {0, writeError_};
    return real().write(handle, buffer, count);
  }
  platform::SysResult readAt(int handle, void* buffer, std::size_t count,
                             std::int64_t offset) override {
    return real().readAt(handle, buffer, count, offset);
  }
  platform::SysResult seek(int handle, std::int64_t offset) override {
    return real().seek(handle, offset);
  }
  platform::SysResult size(int handle) override { return real().size(handle); }
  platform::SysResult truncate(int handle, std::int64_t length) override {
    if (truncateError_ != 0) return {0, truncateError_};
    return real().truncate(handle, length);
  }
  platform::SysResult close(int handle) override {
    platform::SysResult closed = real().close(handle);
    if (closeError_ != 0) return {0, closeError_};
    return closed;
  }
  platform::SysResult remove(const std::string& path) override { return real().remove(path); }
  bool mayWrite(const std::string& path) override { return mayWrite_ && real().mayWrite(path); }
  bool isDirectory(const std::string& path) override { return real().isDirectory(path); }

 private:
  static platform::FileService& real() { return platform::systemFiles(); }

  int failWriteFrom_ = 0;
  int writeError_ = ENOSPC;
  int closeError_ = 0;
  platform::OpenMode openMode_ = platform::OpenMode::kRead;
  int openError_ = 0;
  int truncateError_ = 0;
  bool mayWrite_ = true;
  int writes_ = 0;
};

// Each test in a fresh temporary directory, which is its working directory,
// with a captured, redirected console and a fresh run state. Every platform
// service a test replaced is put back afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Restarts the run state with the console as `console_` now says.
  void restartRun();
  // Every console byte written so far, the buffered ones included.
  const std::string& consoleBytes();
  // Forgets the console bytes written so far, the buffered ones included.
  void clearConsole();

  std::filesystem::path dir_;
  CapturedConsole console_;

 private:
  std::filesystem::path previous_;
};

void writeFile(const std::string& name, std::string_view bytes);
std::string readFile(const std::string& name);
bool fileExists(const std::string& name);

}  // namespace morvix::unit

#endif  // MORVIX_TESTS_UNIT_TEST_SUPPORT_H_
