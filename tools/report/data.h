// The report for programs: one TSV file per channel with every line of its
// frequency file, and one JSON document with the summary of all channels.
// Both are UTF-8 with LF line ends, and every byte of a value can be
// recovered from either:
//
// - TSV: a header line "count\tshare\tvalue", then per line of the frequency
//   file its count, its share in per cent (two decimals) and its value by the
//   display rule (display.h), which escapes tab, LF, CR and the backslash.
// - JSON: a value that is well-formed UTF-8 is the exact string "value"
//   (JSON escapes for '"', '\', the controls, DEL, the C1 controls, U+2028
//   and U+2029); any other value has "value" by the display rule and "hex",
//   all of its bytes as lower-case hex digits.
#ifndef MORVIX_REPORT_DATA_H_
#define MORVIX_REPORT_DATA_H_

#include <string>
#include <string_view>

#include "report/options.h"
#include "report/summary.h"

namespace morvix::report {

// A JSON string literal of well-formed UTF-8 text, quotes included.
std::string jsonString(std::string_view utf8);

// The JSON document of the summary.
std::string renderJson(const Summary& summary, const Labels& labels, std::size_t top);

// Writes <directory>/morvix.Ks.tsv for every channel that was read without
// error, reading each frequency file a second time (the shares need the
// total before the first line). Creates the directory when it is missing.
// Returns German messages for the channels it could not write; throws
// OutputError when the directory cannot be made or a file not written.
std::string writeTsv(const std::string& directory, const Summary& summary);

}  // namespace morvix::report

#endif  // MORVIX_REPORT_DATA_H_
