// How morvix-merge ends when it cannot finish: a MergeError carries the exit
// status of its kind and one German sentence for the user; an interrupt
// signal travels as an Interrupted to the top, which removes the work files
// and then lets the signal end the process.
#ifndef MORVIX_MERGE_FAILURE_H_
#define MORVIX_MERGE_FAILURE_H_

#include <stdexcept>
#include <string>

namespace morvix::merge {

// The exit statuses, documented in docs/man/morvix-merge.1.
enum class Status : int {
  kDone = 0,
  kRefusedPart = 1,  // a part is not a complete run, or its results cannot be merged exactly
  kBadCall = 2,      // options, operands, the output directory
  kNoValues = 3,     // no line of any part yields values: nothing to write
  kInputOutput = 4,  // a read or write failed (a full disk, no access, ...)
  kSortFailed = 5,   // msort is missing, failed or was killed
};

class MergeError : public std::runtime_error {
 public:
  MergeError(Status status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  Status status() const { return status_; }

 private:
  Status status_;
};

// An interrupt signal (SIGINT, SIGTERM, SIGHUP) that arrived.
struct Interrupted {
  int signal;
};

// The German words for an errno, in ASCII (ae, oe, ue).
std::string errnoText(int error);

// Throws MergeError(status, what + ": " + errnoText(error)).
[[noreturn]] void raiseSystemError(Status status, const std::string& what, int error);

}  // namespace morvix::merge

#endif  // MORVIX_MERGE_FAILURE_H_
