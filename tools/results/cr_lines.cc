/*
 * Cuts lines out of one growing buffer. next() looks for a CR between begin_ and end_ and has
 * fill() fetch more bytes when there is none; the lines it returns point into the buffer.
 */
#include "results/cr_lines.h"

#include <cstring>
#include <utility>

namespace morvix::results {

CrLines::CrLines(Source source, std::size_t block) : source_(std::move(source)), buffer_(block) {}

bool CrLines::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    // Moves the unread rest to the front, which spoils the line returned before.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // a line beyond the block
  std::size_t n = source_(buffer_.data() + end_, buffer_.size() - end_);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += n;
  return true;
}

bool CrLines::next(std::string_view& line) {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const void* cr = std::memchr(start, '\r', end_ - begin_);
    if (cr != nullptr) {
      std::size_t length = static_cast<std::size_t>(static_cast<const char*>(cr) - start);
      // The LF of the line end may wait in the next block.
      if (begin_ + length + 1 == end_ && !eof_) {
        fill();
        // Searches anew, since fill() may have moved the bytes. At the end of the source eof_ is
        // now set and the line goes out.
        continue;
      }
      line = std::string_view(start, length);
      begin_ += length + 1;
      if (begin_ < end_ && buffer_[begin_] == '\n') ++begin_;
      return true;
    }
    if (!fill()) break;
  }
  // After a final CR nothing is left, so no empty line follows.
  if (begin_ == end_) return false;
  line = std::string_view(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_;
  return true;
}

}  // namespace morvix::results
