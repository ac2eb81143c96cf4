// The msort program: sorts the lines of standard input into standard output
// (see docs/msort.md for the line rules, the method and the exit statuses).
#ifndef MORVIX_MSORT_MSORT_H_
#define MORVIX_MSORT_MSORT_H_

namespace morvix::msort {

// Runs msort with the process's arguments; returns the exit status: 0 when
// the whole output is written, else the status of the failure's kind
// (failure.h) after a message on standard error.
int runMsort(int argc, char** argv);

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_MSORT_H_
