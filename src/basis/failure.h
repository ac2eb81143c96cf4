// The ends of a run other than the normal one: the failure report for a run
// error, the interrupt ending, and what both do last (endRun).
//
// The report and the interrupt text go to standard output as code page 437
// bytes; on a UTF-8 terminal they are shown in UTF-8 so a person can read
// them. Every ending leaves exit status 0.
#ifndef MORVIX_BASIS_FAILURE_H_
#define MORVIX_BASIS_FAILURE_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "basis/run_error.h"

namespace morvix {

// The German text of an error number, as code page 437 bytes; "Fehler kann
// nicht ausgegeben werden" for a number without a text.
std::string_view errorText(int number);

// The whole failure report for error `number` at `location`, as bytes: CR LF,
// the text, " in Zeile Keine Zeilennummer in Modul MORVIX   an Adresse
// XXXX:XXXX", CR LF.
std::string failureReport(int number, std::uint32_t location);

// Ends the run at once when an interrupt request is pending (by throwing
// Interrupt, after clearing the request and discarding the keys typed
// ahead); else returns. Called between every two steps of the run, so it
// costs a load and a test (the release build inlines it across modules).
void checkInterrupt();

// At the start of a run: gives each closed standard descriptor /dev/null,
// records whether standard input and output are the console, and installs
// the keyboard handling.
void startRun();

// Runs `body` as one run: a RunError ends it with the failure report, an
// Interrupt with "*Unterbrochen*"; both then close every channel and, on an
// interactive console, wait for a key. Returns the exit status, always 0.
int runGuarded(const std::function<void()>& body);

}  // namespace morvix

#endif  // MORVIX_BASIS_FAILURE_H_
