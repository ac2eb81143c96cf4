// morvix-merge: the frequency files of complete runs into those of one run
// over all their logs.
#include "merge/program.h"

int main(int argc, char** argv) { return morvix::merge::runProgram(argc, argv); }
