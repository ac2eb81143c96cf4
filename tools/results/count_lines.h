// The count lines of a frequency file, read one at a time: the count and the
// value of each line. The file is read in blocks, so memory does not grow
// with the number of distinct values.
//
// A count line is the count right-aligned in a fixed width (blanks on the
// left), one blank, and the value (any bytes but CR, possibly empty); it
// ends at a CR, and an LF right after the CR belongs to the line end, as
// the sort that writes the file ends its lines.
#ifndef MORVIX_RESULTS_COUNT_LINES_H_
#define MORVIX_RESULTS_COUNT_LINES_H_

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "results/cr_lines.h"

namespace morvix::results {

// A frequency file that cannot be read, or a line that is not a count line.
class ResultsError : public std::runtime_error {
 public:
  explicit ResultsError(const std::string& message) : std::runtime_error(message) {}
};

struct CountLine {
  std::uint64_t count = 0;
  std::string_view value;  // valid until the next call of next()
  std::size_t width = 0;   // characters of the count field: blanks and digits
};

// Splits a count line (without its line end); false when it is not one.
bool parseCountLine(std::string_view line, CountLine& out);

class CountLineReader {
 public:
  // Opens the file; throws ResultsError when it cannot be opened.
  explicit CountLineReader(const std::filesystem::path& path);
  ~CountLineReader();
  CountLineReader(const CountLineReader&) = delete;
  CountLineReader& operator=(const CountLineReader&) = delete;

  // The next count line; false at the end of the file. Throws ResultsError
  // for a read error or a line that is not a count line (naming the file
  // and the line number).
  bool next(CountLine& line);
  std::uint64_t lineNumber() const { return lineNumber_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  CrLines lines_;
  std::uint64_t lineNumber_ = 0;
};

}  // namespace morvix::results

#endif  // MORVIX_RESULTS_COUNT_LINES_H_
