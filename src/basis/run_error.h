// The run error: how every failing operation ends the run.
//
// No operation returns an error code. A failing operation calls raiseRunError
// with its error number; the error travels as a RunError to the top of
// runMain, which writes the failure report and ends the run. An interrupt
// request acted on by checkInterrupt travels the same way as an Interrupt.
#ifndef MORVIX_BASIS_RUN_ERROR_H_
#define MORVIX_BASIS_RUN_ERROR_H_

#include <cstdint>

namespace morvix {

// A run error in flight: its error number (1 to 255) and the location of the
// failing step, shown in the report as four hex digits, ':', four hex digits.
struct RunError {
  int number;
  std::uint32_t location;
};

// An interrupt request that checkInterrupt has acted on.
struct Interrupt {};

// Where in the source a step is: as a default argument it names the caller.
struct SourcePlace {
  constexpr SourcePlace(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
      : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};

// The location of a step in the report: the high half identifies the source
// file, the low half is the line.
std::uint32_t locationOf(const SourcePlace& where);

// Ends the run with the failure report for `number`. Does not return.
[[noreturn]] void raiseRunError(int number, SourcePlace where = SourcePlace());

}  // namespace morvix

#endif  // MORVIX_BASIS_RUN_ERROR_H_
