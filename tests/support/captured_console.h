// A console device that keeps every byte written to it, for code of the
// program run inside a test or a fuzz target; a terminal only when told so.
#ifndef MORVIX_TESTS_SUPPORT_CAPTURED_CONSOLE_H_
#define MORVIX_TESTS_SUPPORT_CAPTURED_CONSOLE_H_

#include <cstddef>
#include <string>

#include "platform/console.h"

namespace morvix::test {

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

}  // namespace morvix::test

#endif  // MORVIX_TESTS_SUPPORT_CAPTURED_CONSOLE_H_
