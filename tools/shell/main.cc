#include <string>
#include <vector>

#include "shell/shell.h"

int main(int argc, char** argv) {
  return morvix::shell::runShell(std::vector<std::string>(argv + 1, argv + argc));
}
