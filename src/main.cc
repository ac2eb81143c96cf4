// The morvix program: one run of the log analysis in the working directory.
#include "run/run_main.h"

int main() { return morvix::runMain(); }
