// msort: sorts the lines of standard input to standard output.
#include "msort/msort.h"

int main(int argc, char** argv) { return morvix::msort::runMsort(argc, argv); }
