#include "results/count_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvix::results {
namespace {

constexpr std::size_t kBlock = 1 << 20;

std::string describeErrno(int error) { return std::strerror(error); }

}  // namespace

bool parseCountLine(std::string_view line, CountLine& out) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  std::size_t digits = i;
  std::uint64_t count = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    std::uint64_t next = count * 10 + static_cast<std::uint64_t>(line[i] - '0');
    if (next / 10 != count) return false;  // beyond 64 bits
    count = next;
    ++i;
  }
  if (i == digits || i >= line.size() || line[i] != ' ' || count == 0) return false;
  out.count = count;
  out.width = i;
  out.value = line.substr(i + 1);
  return true;
}

CountLineReader::CountLineReader(const std::filesystem::path& path) : path_(path), buffer_(kBlock) {
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    throw ResultsError(path_.string() + ": " + describeErrno(errno));
  }
}

CountLineReader::~CountLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool CountLineReader::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // a line beyond the block
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw ResultsError(path_.string() + ": " + describeErrno(errno));
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += static_cast<std::size_t>(n);
  return true;
}

bool CountLineReader::next(CountLine& line) {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const void* cr = std::memchr(start, '\r', end_ - begin_);
    if (cr != nullptr) {
      std::size_t length = static_cast<std::size_t>(static_cast<const char*>(cr) - start);
      // The LF of the line end may wait in the next block.
      if (begin_ + length + 1 == end_ && !eof_) {
        fill();
        continue;
      }
      std::string_view text(start, length);
      begin_ += length + 1;
      if (begin_ < end_ && buffer_[begin_] == '\n') ++begin_;
      ++lineNumber_;
      if (!parseCountLine(text, line)) {
        throw ResultsError(path_.string() + ", Zeile " + std::to_string(lineNumber_) +
                           ": keine Zaehlzeile");
      }
      return true;
    }
    if (!fill()) break;
  }
  if (begin_ == end_) return false;
  // A last line without a line end.
  std::string_view text(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_;
  ++lineNumber_;
  if (!parseCountLine(text, line)) {
    throw ResultsError(path_.string() + ", Zeile " + std::to_string(lineNumber_) +
                       ": keine Zaehlzeile");
  }
  return true;
}

}  // namespace morvix::results
