// The parts of a merge: what a PART operand says (DIR, DIR:LINES or :LINES),
// and what its directory holds. A part is merged only when its results are
// those of a complete run and its total line count is known faithfully;
// everything else is refused with the reason.
#ifndef MORVIX_MERGE_PART_H_
#define MORVIX_MERGE_PART_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvix::merge {

struct PartRequest {
  std::string argument;                // as given, for messages
  std::filesystem::path directory;     // empty for ":LINES"
  std::optional<std::uint64_t> lines;  // given with ":LINES"
};

// "DIR", "DIR:LINES" (LINES all digits) or ":LINES". A directory whose name
// ends in ":digits" is named with a trailing slash ("a:5/"). Throws
// MergeError(kBadCall) for "", "DIR:" or a LINES beyond 64 bits.
PartRequest parsePartArgument(std::string_view argument);

// A part as the merge uses it.
struct Part {
  std::string label;                    // the operand, for messages
  std::filesystem::path directory;      // absolute; empty for ":LINES"
  std::uint64_t lines = 0;              // the total line count of its logs
  std::optional<std::uint64_t> usable;  // the lines that yield values, when counted
  bool hasValues = true;                // false: its logs yield no value, it has no
                                        // frequency files, only its lines count
};

// A shared lock on a part's directory, held while the merge reads it: a run
// of Morvix started there meanwhile ends at once, as beside another run.
class DirectoryLock {
 public:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_;
};

// Judges the part and learns its total line count:
// - ":LINES": LINES lines that yield no value (a part whose run found
//   none); no directory is read.
// - "DIR:LINES": the last run in DIR is complete and its ten frequency files
//   are its own (results::checkRun); LINES is taken as its total.
// - "DIR": as above, and DIR still holds the logs of its file list, none
//   changed after the run's End record (nor the list after its Start), so
//   counting them now gives what the run counted. A last run without an End
//   record is taken only when its logs yield no value at all: a run ends so
//   ("Eingabe nach Dateiende") when nothing is to count, and one run over all
//   logs then counts only its lines.
// Throws MergeError(kRefusedPart) with the reason, naming the part. The lock
// it takes on DIR goes into `locks`.
Part inspectPart(const PartRequest& request, std::vector<std::unique_ptr<DirectoryLock>>& locks);

}  // namespace morvix::merge

#endif  // MORVIX_MERGE_PART_H_
