#include "msort/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "msort/failure.h"

namespace morvix::msort {

namespace {

class OutputSink final : public EntrySink {
 public:
  explicit OutputSink(OutputWriter& writer) : writer_(writer) {}
  void put(const uint8_t* line, size_t size, uint64_t count) override {
    writer_.put(line, size, count);
  }

 private:
  OutputWriter& writer_;
};

}  // namespace

OutputWriter::OutputWriter(int fd, size_t bufferSize)
    : fd_(fd), buffer_(bufferSize, Pages::kSmall) {}

void OutputWriter::putSlow(const uint8_t* line, size_t size, uint64_t count) {
  static const uint8_t kCrLf[2] = {'\r', '\n'};
  const size_t entry = size + 2;
  if (entry > buffer_.size()) {
    for (uint64_t i = 0; i < count; ++i) {
      flush();
      writeAll(fd_, line, size, "Ausgabe");
      writeAll(fd_, kCrLf, 2, "Ausgabe");
    }
    return;
  }
  while (count > 0) {
    if (buffer_.size() - used_ < entry) flush();
    // Many copies of a short line: fill what fits in one go.
    uint64_t fit = std::min<uint64_t>(count, (buffer_.size() - used_) / entry);
    uint8_t* out = buffer_.data() + used_;
    std::memcpy(out, line, size);
    out[size] = '\r';
    out[size + 1] = '\n';
    // The copies double until they fill what fits.
    const size_t total = static_cast<size_t>(fit) * entry;
    for (size_t filled = entry; filled < total;) {
      size_t n = std::min(filled, total - filled);
      std::memcpy(out + filled, out, n);
      filled += n;
    }
    used_ += total;
    count -= fit;
  }
}

void OutputWriter::reserve(uint64_t bytes) {
  // Below this the system call costs more than it saves.
  constexpr uint64_t kWorthIt = 256 << 10;
  struct stat st;
  if (bytes < kWorthIt || retryOnEintr([&] { return ::fstat(fd_, &st); }) != 0 ||
      !S_ISREG(st.st_mode)) {
    return;
  }
  off_t at = retryOnEintr([&] { return ::lseek(fd_, 0, SEEK_CUR); });
  if (at < 0) return;
  at += static_cast<off_t>(used_);
  // Only the bytes to be written: blocks past the end that are never
  // written would stay taken.
  (void)retryOnEintr(
      [&] { return ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(bytes)); });
}

void OutputWriter::flush() {
  if (used_ == 0) return;
  writeAll(fd_, buffer_.data(), used_, "Ausgabe");
  used_ = 0;
}

void OutputWriter::close() {
  flush();
  int fd = fd_;
  fd_ = -1;
  // EINTR: Linux has closed the descriptor all the same, and the bytes
  // were written before; a repeated close could hit another thread's file.
  if (::close(fd) != 0 && errno != EINTR) {
    int error = errno;
    raiseSystemError(writeFailureStatus(error), "Schreibfehler (Ausgabe)", error);
  }
}

void writeRecords(OutputWriter& writer, const SortedRecords& sorted, bool reverse) {
  const Record* records = sorted.records;
  const uint8_t* base = sorted.base;
  const size_t n = sorted.n;
  // The lines are scattered over the chunk: fetch a few ahead.
  constexpr size_t kAhead = 16;
  if (reverse) {
    for (size_t i = n; i-- > 0;) {
      if (i >= kAhead) __builtin_prefetch(base + records[i - kAhead].off);
      writer.put(base + records[i].off, records[i].len);
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(base + records[i + kAhead].off);
      writer.put(base + records[i].off, records[i].len);
    }
  }
}

void mergeInto(OutputWriter& writer, const std::vector<std::unique_ptr<MergeSource>>& sources,
               bool reverse) {
  std::vector<MergeSource*> merged;
  for (const auto& s : sources) merged.push_back(s.get());
  OutputSink sink(writer);
  mergeSources(merged, reverse, sink);
}

}  // namespace morvix::msort
