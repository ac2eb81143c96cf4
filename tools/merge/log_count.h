// The record lines of a run's logs, counted the way the run read them: the
// names of its file list morvix.tmp in ascending byte order, each log found
// by the program's own name rules and read with its own line reader (a line
// ends at CR, an LF after it belongs to the line end, a lone LF is a byte of
// the line, byte 0 is dropped, byte 26 ends the data). Also counts the lines
// that yield values, so the count can be checked against the frequency
// files.
#ifndef MORVIX_MERGE_LOG_COUNT_H_
#define MORVIX_MERGE_LOG_COUNT_H_

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace morvix::merge {

struct LogCount {
  std::uint64_t lines = 0;        // every line of every listed log
  std::uint64_t usableLines = 0;  // the lines that yield the ten values
  std::uint64_t logs = 0;         // the names in the file list
};

// A listed log as it is about to be read.
struct ListedLog {
  std::string name;          // as the file list gives it
  std::string path;          // the file it names
  struct timespec modified;  // its last change
};

// Counts the logs of the file list in `directory`. `beforeRead` sees each
// log before it is read, and may throw to refuse it. Throws
// MergeError(kRefusedPart) when the list or a log cannot be read the way a
// run reads it (a vanished log, a name the run refuses, a line beyond
// 32,767 bytes, more than 16,383 names), kInputOutput for a failing read.
// Changes the working directory while it counts and restores it.
LogCount countRunLogs(const std::filesystem::path& directory,
                      const std::function<void(const ListedLog&)>& beforeRead);

// A report text of the program (code page 437) in ASCII: ae, oe, ue, ss.
std::string asciiOfReportText(std::string_view text);

}  // namespace morvix::merge

#endif  // MORVIX_MERGE_LOG_COUNT_H_
