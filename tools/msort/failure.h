// The one error type of msort and the German texts for system errors. Every
// failure throws SortError; only runMsort catches it, writes the message to
// standard error and ends with a non-zero status.
#ifndef MORVIX_MSORT_FAILURE_H_
#define MORVIX_MSORT_FAILURE_H_

#include <stdexcept>
#include <string>

namespace morvix::msort {

class SortError : public std::runtime_error {
 public:
  explicit SortError(const std::string& message) : std::runtime_error(message) {}
};

// German text for an errno value ("kein Platz mehr auf dem Geraet" for ENOSPC).
std::string errnoText(int error);

// Throws SortError with "<what>: <errnoText(error)>".
[[noreturn]] void raiseSystemError(const std::string& what, int error);

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_FAILURE_H_
