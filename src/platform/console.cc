#include "platform/console.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

namespace morvix::platform {
namespace {

class PosixConsole final : public ConsoleDevice {
 public:
  bool inputIsTerminal() override { return ::isatty(STDIN_FILENO) == 1; }
  bool outputIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }

  bool terminalIsUtf8() override {
    // Only the character type is taken from the environment; numbers and
    // everything else keep the C locale.
    if (!std::setlocale(LC_CTYPE, "")) return false;
    const char* set = ::nl_langinfo(CODESET);
    bool utf8 = set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
    std::setlocale(LC_CTYPE, "C");
    return utf8;
  }

  void write(const char* bytes, std::size_t count) override {
    while (count > 0) {
      ssize_t n = ::write(STDOUT_FILENO, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
  }
};

ConsoleDevice* gConsole = nullptr;

}  // namespace

ConsoleDevice& console() {
  static PosixConsole posix;
  return gConsole ? *gConsole : posix;
}

void setConsole(ConsoleDevice* device) { gConsole = device; }

}  // namespace morvix::platform
