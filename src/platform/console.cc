#include "platform/console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/system_calls.h"

namespace morvix::platform {
namespace {

class PosixConsole final : public ConsoleDevice {
 public:
  bool inputIsTerminal() override { return isTerminal(STDIN_FILENO); }
  bool outputIsTerminal() override { return isTerminal(STDOUT_FILENO); }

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
      ssize_t n = sys::write(STDOUT_FILENO, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
  }

 private:
  static bool isTerminal(int fd) {
    return sys::repeated([fd] { return sys::isatty(fd); }, /*zeroFails=*/true) == 1;
  }
};

ConsoleDevice* gConsole = nullptr;

}  // namespace

void openClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys::repeated([fd] { return sys::fcntl(fd, F_GETFD); }) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one; stay without it when even
    // /dev/null cannot be had.
    int opened = sys::repeated([] { return sys::open("/dev/null", O_RDWR); });
    if (opened != fd) {
      if (opened >= 0) sys::close(opened);
      return;
    }
  }
}

ConsoleDevice& console() {
  static PosixConsole posix;
  return gConsole ? *gConsole : posix;
}

void setConsole(ConsoleDevice* device) { gConsole = device; }

}  // namespace morvix::platform
