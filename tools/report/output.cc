/*
 * Collects output in a buffer and writes it to a temporary file that takes the target's name only
 * in commit(). Until then an exception or an early return leaves the target alone, and the
 * destructor removes the temporary file. For "-" the same buffer goes to standard output, with no
 * rename.
 */
#include "report/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "report/display.h"
#include "report/summary.h"

namespace morvix::report {
namespace {

constexpr std::size_t kBuffer = 1 << 20;

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
  buffer_.reserve(kBuffer);
  if (path == "-") {
    standardOutput_ = true;
    fd_ = STDOUT_FILENO;
    return;
  }
  // A name taken by a file that an interrupted report left behind is skipped.
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The serial number moves on with each try, and O_EXCL makes open fail rather than reuse an
    // existing file.
    temporary_ = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    do {
      fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) {
    // Saved first, since later calls may change errno.
    int error = errno;
    temporary_.clear();
    fail("nicht anzulegen", error);
  }
}

OutputFile::~OutputFile() {
  if (!standardOutput_ && fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::fail(const char* what, int error) {
  throw OutputError("morvix-report: " + shown(path_, false) + ": " + what + " (" +
                    errnoText(error) + ")");
}

void OutputFile::flush() {
  // write() may take only part of the bytes, so the rest is offered again.
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Schreibfehler", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void OutputFile::write(std::string_view bytes) {
  // Flushing before a large block keeps the bytes in order.
  if (buffer_.size() + bytes.size() > kBuffer) flush();
  if (bytes.size() >= kBuffer) {
    buffer_.assign(bytes);
    flush();
    return;
  }
  buffer_.append(bytes);
}

void OutputFile::commit() {
  flush();
  if (standardOutput_) return;
  int fd = fd_;
  // Cleared before close() so that the destructor cannot close the descriptor twice.
  fd_ = -1;
  if (::close(fd) != 0) fail("Schreibfehler", errno);
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail("nicht zu ersetzen", errno);
  temporary_.clear();
}

void writeOutput(const std::string& path, std::string_view bytes) {
  OutputFile file(path);
  file.write(bytes);
  file.commit();
}

}  // namespace morvix::report
