// The console: the program's standard output and input, whether each is a
// terminal, and the bytes written to standard output.
//
// Console writes are not checked: a write the system refuses is lost. Tests
// may put a ConsoleDevice of their own in place of the system's.
#ifndef MORVIX_PLATFORM_CONSOLE_H_
#define MORVIX_PLATFORM_CONSOLE_H_

#include <cstddef>

namespace morvix::platform {

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  virtual bool inputIsTerminal() = 0;
  virtual bool outputIsTerminal() = 0;
  // Whether the terminal's character set is UTF-8 (asked of the locale).
  virtual bool terminalIsUtf8() = 0;
  // Writes the bytes to standard output, all of them or as many as the
  // system takes.
  virtual void write(const char* bytes, std::size_t count) = 0;
};

ConsoleDevice& console();
// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no
// file the program opens later becomes its console or its keyboard. Called
// first thing in a program.
void openClosedStandardStreams();
// Puts `device` in force; nullptr puts the system's back.
void setConsole(ConsoleDevice* device);

}  // namespace morvix::platform

#endif  // MORVIX_PLATFORM_CONSOLE_H_
