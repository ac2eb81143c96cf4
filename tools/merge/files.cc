/*
 * Moves bytes between work files and one block in memory, and turns failed opens, reads and writes
 * into a MergeError. The writer collects bytes until its block is full; the remainder reaches the
 * file only through close(). The reader feeds its blocks to the line splitter through a callback.
 * Both check for an interrupt after a block, so a long merge can stop between two blocks.
 */
#include "merge/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "merge/failure.h"
#include "merge/interrupt.h"

namespace morvix::merge {
namespace {

constexpr std::size_t kWriteBlock = 256 << 10;
constexpr std::size_t kReadBlock = 1 << 20;

// The signal handlers are installed without SA_RESTART, so a waiting call can return EINTR; it is
// repeated here, and the signal is noticed at the next checkInterrupt.
int openRetrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) raiseSystemError(Status::kInputOutput, path.string(), errno);
  return fd;
}

// Reads up to `size` bytes; 0 at the end of the file.
std::size_t readSome(int fd, char* to, std::size_t size, const std::filesystem::path& path) {
  ssize_t n;
  do {
    n = ::read(fd, to, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) raiseSystemError(Status::kInputOutput, "Lesefehler " + path.string(), errno);
  return static_cast<std::size_t>(n);
}

}  // namespace

FileWriter::FileWriter(const std::filesystem::path& path)
    : path_(path),
      fd_(openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
      buffer_(kWriteBlock) {}

FileWriter::~FileWriter() {
  // Bytes still in the block are dropped, as a destructor must not throw a write error. After
  // close() the descriptor is -1 and nothing is left to do.
  if (fd_ >= 0) ::close(fd_);
}

void FileWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A full block is flushed only when more bytes come. Of 262154 bytes, 262144 fill the block
    // and are written, and 10 wait.
    if (used_ == buffer_.size()) flush();
    std::size_t n = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

void FileWriter::flush() {
  const char* at = buffer_.data();
  std::size_t left = used_;
  while (left > 0) {
    ssize_t n = ::write(fd_, at, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress is a full disk.
    if (n <= 0) {
      raiseSystemError(Status::kInputOutput, "Schreibfehler " + path_.string(),
                       n < 0 ? errno : ENOSPC);
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  // The block is marked empty before the interrupt check, which may throw; otherwise a later flush
  // would write the same bytes again.
  used_ = 0;
  checkInterrupt();
}

void FileWriter::close() {
  flush();
  int fd = fd_;
  // Given up before the call, so that the destructor does not close the same descriptor a second
  // time if this throws.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    raiseSystemError(Status::kInputOutput, "Schreibfehler " + path_.string(), errno);
  }
}

LineReader::LineReader(const std::filesystem::path& path)
    : path_(path),
      fd_(openRetrying(path, O_RDONLY | O_CLOEXEC)),
      lines_(
          [this](char* to, std::size_t most) {
            std::size_t n = readSome(fd_, to, most, path_);
            // At the end of the file no check is made, so the final empty read is passed on as it
            // is.
            if (n > 0) checkInterrupt();
            return n;
          },
          kReadBlock) {}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineReader::next(std::string_view& line) { return lines_.next(line); }

bool holdsLineEndingInLineFeed(const std::filesystem::path& path) {
  int fd = openRetrying(path, O_RDONLY | O_CLOEXEC);
  std::vector<char> block(kReadBlock);
  char previous = 0;
  bool found = false;
  try {
    for (;;) {
      std::size_t n = readSome(fd, block.data(), block.size(), path);
      if (n == 0) break;
      for (std::size_t i = 0; i < n && !found; ++i) {
        // The LF may be the last byte of the block before: for a CR at index 0, previous supplies
        // it. It starts as 0, so a CR at the very start of the file does not match.
        found = block[i] == '\r' && (i > 0 ? block[i - 1] : previous) == '\n';
      }
      if (found) break;
      previous = block[n - 1];
    }
  } catch (...) {
    ::close(fd);
    // The descriptor has no owner object here, so it is closed by hand before the error travels
    // on.
    throw;
  }
  ::close(fd);
  return found;
}

}  // namespace morvix::merge
