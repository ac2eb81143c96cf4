// The command line of morvix-merge: options, operands, the messages on the
// console and the exit status.
#ifndef MORVIX_MERGE_PROGRAM_H_
#define MORVIX_MERGE_PROGRAM_H_

namespace morvix::merge {

// Runs the program; returns its exit status (see failure.h). An interrupt
// signal ends the process by that signal once the work files are removed.
int runProgram(int argc, char** argv);

}  // namespace morvix::merge

#endif  // MORVIX_MERGE_PROGRAM_H_
