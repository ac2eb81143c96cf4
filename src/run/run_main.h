// The whole program: one run, from the banner to the end record.
#ifndef MORVIX_RUN_RUN_MAIN_H_
#define MORVIX_RUN_RUN_MAIN_H_

namespace morvix {

// Runs Morvix once in the working directory and returns the exit status,
// which is 0 after a normal end, a failure report and an interrupt alike.
int runMain();

}  // namespace morvix

#endif  // MORVIX_RUN_RUN_MAIN_H_
