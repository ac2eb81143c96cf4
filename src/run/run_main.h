// The whole program: one run, from the banner to the End record of the run
// log, and the date and time texts of that record.
#ifndef MORVIX_RUN_RUN_MAIN_H_
#define MORVIX_RUN_RUN_MAIN_H_

#include "basis/text.h"

namespace morvix {

inline constexpr const char* kVersionText = "1.02";

// Runs Morvix once in the working directory and returns the exit status,
// which is 0 after a normal end, a failure report and an interrupt alike.
int runMain();

// The current date as MM-DD-YYYY.
Text dateText();
// The current time as HH:MM:SS, rounded to whole seconds (the hour is not
// wrapped, so 23:59:59.50 gives 24:00:00).
Text timeText();

}  // namespace morvix

#endif  // MORVIX_RUN_RUN_MAIN_H_
