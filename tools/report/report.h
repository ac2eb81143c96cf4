// The whole of morvix-report: the command line, the reading of a run's
// results, and the outputs asked for.
#ifndef MORVIX_REPORT_REPORT_H_
#define MORVIX_REPORT_REPORT_H_

#include <string>
#include <vector>

namespace morvix::report {

inline constexpr int kExitComplete = 0;     // the report of a complete run
inline constexpr int kExitNotComplete = 1;  // a report, but the results are not a complete run's
inline constexpr int kExitError = 2;        // a bad command line, or something not read or written

// Runs the program with the arguments after its name; returns the exit
// status. The caller must have called setlocale(LC_CTYPE, "").
int runReport(const std::vector<std::string>& args);

}  // namespace morvix::report

#endif  // MORVIX_REPORT_REPORT_H_
