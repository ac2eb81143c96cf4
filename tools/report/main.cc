// morvix-report: the results of a Morvix run for a person or a program.
#include <clocale>
#include <string>
#include <vector>

#include "report/report.h"

int main(int argc, char** argv) {
  // The character set of the terminal decides between UTF-8 and ASCII output.
  std::setlocale(LC_CTYPE, "");
  return morvix::report::runReport(std::vector<std::string>(argv + 1, argv + argc));
}
