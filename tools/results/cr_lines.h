// Lines cut from a byte source block by block, by the rule the sort that
// writes the results' files follows: a line ends at a CR, an LF right after
// the CR belongs to the line end, and the last line needs none. The block
// grows only for a line longer than itself, so memory does not grow with
// the file. The source is the caller's, with its own errors and checks.
#ifndef MORVIX_RESULTS_CR_LINES_H_
#define MORVIX_RESULTS_CR_LINES_H_

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace morvix::results {

class CrLines {
 public:
  // Reads up to `most` bytes into `to`; 0 at the end. Reports a failure by
  // throwing, which passes through next().
  using Source = std::function<std::size_t(char* to, std::size_t most)>;

  CrLines(Source source, std::size_t block);

  // The next line without its line end, valid until the next call; false at
  // the end of the source.
  bool next(std::string_view& line);

 private:
  bool fill();

  Source source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
};

}  // namespace morvix::results

#endif  // MORVIX_RESULTS_CR_LINES_H_
