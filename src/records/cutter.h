// The record cutter: one record line of a log file into the ten values of
// its value record, the console echo of values 2 and 3, and one line per
// value into the ten channel value files.
//
// A record line is a 20-byte time stamp and blank, then the work text, cut
// at '|' into pipe fields: host|ident|user|(dropped)|METHOD URL PROTOCOL|
// status|size|referrer|tail. Lines whose work text has fewer than five '|'
// yield nothing.
#ifndef MORVIX_RECORDS_CUTTER_H_
#define MORVIX_RECORDS_CUTTER_H_

#include <array>
#include <optional>
#include <string_view>

#include "basis/run_error.h"

namespace morvix {

inline constexpr int kValueCount = 10;

// Value K of the record at index K - 1, each a view into the record line.
struct ValueRecord {
  std::array<std::string_view, kValueCount> values;
  std::string_view value(int k) const { return values[static_cast<std::size_t>(k - 1)]; }
};

// The value record of `line`, or nothing when its work text holds fewer
// than five '|'. The views point into `line`. No side effects.
std::optional<ValueRecord> cutRecord(std::string_view line);

// Cuts `line`; when it yields a value record, echoes value 2 after "Frag1: "
// and value 3 after "Frag2: " on the console (each unless it is "-"), then
// writes value K as one line to channel K, for K = 1 to 10; a failed write
// is raised at `where`.
void processRecordLine(std::string_view line, SourcePlace where = SourcePlace());

}  // namespace morvix

#endif  // MORVIX_RECORDS_CUTTER_H_
