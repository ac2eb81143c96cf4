// The morvix program: one run of the log analysis in the working directory,
// or the answer to --help and --version.
#include <unistd.h>

#include <string>

#include "command_line.h"
#include "platform/files.h"
#include "run/run_main.h"

int main(int argc, char** argv) {
  morvix::Command command = morvix::readCommandLine(argc, argv);
  switch (command.action) {
    case morvix::CommandAction::kRun: return morvix::runMain();
    case morvix::CommandAction::kHelp:
    case morvix::CommandAction::kVersion: {
      // The answers are written straight to the descriptors, before any layer
      // of a run is started, so that they touch nothing a run would (the
      // console state, the keyboard handling, the lock).
      std::string text = command.action == morvix::CommandAction::kHelp
                             ? morvix::commandHelpText()
                             : std::string("morvix (Morvix) ") + morvix::kVersionText + "\n";
      using morvix::platform::closeDescriptor;
      using morvix::platform::writeAll;
      if (writeAll(STDOUT_FILENO, text) != 0 || closeDescriptor(STDOUT_FILENO) != 0) {
        writeAll(STDERR_FILENO, "morvix: Schreibfehler (Ausgabe)\n");
        return 2;
      }
      return 0;
    }
    case morvix::CommandAction::kRefuse:
      morvix::platform::writeAll(STDERR_FILENO, command.message);
      return 2;
  }
  return 2;
}
