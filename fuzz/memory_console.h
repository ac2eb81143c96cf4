// A console for the fuzz targets that run the program's code: it keeps every
// byte written to it, and is never a terminal.
#ifndef MORVIX_FUZZ_MEMORY_CONSOLE_H_
#define MORVIX_FUZZ_MEMORY_CONSOLE_H_

#include <cstddef>
#include <string>

#include "platform/console.h"

namespace morvix::fuzz {

class MemoryConsole final : public platform::ConsoleDevice {
 public:
  bool inputIsTerminal() override { return false; }
  bool outputIsTerminal() override { return false; }
  bool terminalIsUtf8() override { return false; }
  void write(const char* bytes, std::size_t count) override { bytes_.append(bytes, count); }
  std::string bytes_;
};

}  // namespace morvix::fuzz

#endif  // MORVIX_FUZZ_MEMORY_CONSOLE_H_
