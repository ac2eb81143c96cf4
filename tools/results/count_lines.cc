/*
 * Reads a frequency file line by line, each split into count and value. CountLineReader owns the
 * file descriptor and gives CrLines a function that reads from it; next() hands each line to
 * parseCountLine() and turns a failed split into a ResultsError.
 */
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
  // Needs a digit, a blank after the digits and a count above 0: "  42 ab" gives width 4 and the
  // value "ab", "42 " an empty value, and "42" fails. On failure out is unchanged.
  if (i == digits || i >= line.size() || line[i] != ' ' || count == 0) return false;
  out.count = count;
  out.width = i;
  out.value = line.substr(i + 1);
  return true;
}

// The reading function runs only from next(), when fd_ is open. It holds this, so a copied reader
// would read through the old one.
CountLineReader::CountLineReader(const std::filesystem::path& path)
    : path_(path),
      lines_(
          [this](char* to, std::size_t most) {
            ssize_t n;
            do {
              n = ::read(fd_, to, most);
            } while (n < 0 && errno == EINTR);
            if (n < 0) throw ResultsError(path_.string() + ": " + describeErrno(errno));
            return static_cast<std::size_t>(n);
          },
          kBlock) {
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

bool CountLineReader::next(CountLine& line) {
  std::string_view text;
  if (!lines_.next(text)) return false;
  ++lineNumber_;
  if (!parseCountLine(text, line)) {
    throw ResultsError(path_.string() + ", Zeile " + std::to_string(lineNumber_) +
                       ": keine Zaehlzeile");
  }
  return true;
}

}  // namespace morvix::results
