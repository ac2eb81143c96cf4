#include <string>
#include <vector>

#include "platform/console.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  // Before anything is opened: a redirection must not land on a closed
  // standard descriptor and become another stream than meant.
  morvix::platform::openClosedStandardStreams();
  return morvix::shell::runShell(std::vector<std::string>(argv + 1, argv + argc));
}
