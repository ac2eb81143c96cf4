// The morvix program: one run of the log analysis in the working directory,
// or the answer to --help and --version.
#include <unistd.h>

#include <string>

#include "command_line.h"
#include "run/run_main.h"

namespace {

// Writes all of `text` to a descriptor; false when that fails. The answers
// are written here, before any layer of a run is started, so that they touch
// nothing a run would (the console state, the keyboard handling, the lock).
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  morvix::Command command = morvix::readCommandLine(argc, argv);
  switch (command.action) {
    case morvix::CommandAction::kRun:
      return morvix::runMain();
    case morvix::CommandAction::kHelp:
    case morvix::CommandAction::kVersion: {
      std::string text = command.action == morvix::CommandAction::kHelp
                             ? morvix::commandHelpText()
                             : std::string("morvix (Morvix) ") + morvix::kVersionText + "\n";
      if (!writeAll(STDOUT_FILENO, text) || ::close(STDOUT_FILENO) != 0) {
        writeAll(STDERR_FILENO, "morvix: Schreibfehler (Ausgabe)\n");
        return 2;
      }
      return 0;
    }
    case morvix::CommandAction::kRefuse:
      writeAll(STDERR_FILENO, command.message);
      return 2;
  }
  return 2;
}
