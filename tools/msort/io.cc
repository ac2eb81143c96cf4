/*
 * Wraps the system's read, write and mapping calls so that failed reads and writes throw, and
 * builds the run format of temporary files on them. Entries gather in the writer's buffer and go
 * out through writeAll when it fills or at finish(). The reader fetches blocks with preadSome at
 * an offset of its own, so the descriptor's file position does not matter to it. The reader closes
 * its descriptor, the writer leaves its own open. FileMap stands apart and reports a refused
 * mapping by its return value.
 */
#include "msort/io.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "msort/failure.h"

namespace morvix::msort {

const char kTempWhat[] = "temporaere Datei";

namespace {

// Low seven bits first, the high bit set on all but the last byte: 300 becomes 0xAC 0x02.
uint8_t* putVarint(uint8_t* out, uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value);
  return out;
}

// Returns false for a truncated or overlong number.
bool getVarint(const uint8_t*& in, const uint8_t* end, uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; shift < 64 && in < end; shift += 7) {
    uint8_t byte = *in++;
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return true;
  }
  return false;
}

constexpr size_t kMaxHeader = 20;  // two LEB128 numbers of 64 bits

}  // namespace

size_t readSome(int fd, uint8_t* buffer, size_t n, const char* what) {
  ssize_t got = retryOnEintr([&] { return ::read(fd, buffer, n); });
  if (got < 0) {
    // Saved first, since building the message may change errno.
    int error = errno;
    raiseSystemError(readFailureStatus(error), std::string("Lesefehler (") + what + ")", error);
  }
  return static_cast<size_t>(got);
}

size_t preadSome(int fd, uint8_t* buffer, size_t n, uint64_t offset, const char* what) {
  ssize_t got = retryOnEintr([&] { return ::pread(fd, buffer, n, static_cast<off_t>(offset)); });
  if (got < 0) {
    int error = errno;
    raiseSystemError(readFailureStatus(error), std::string("Lesefehler (") + what + ")", error);
  }
  return static_cast<size_t>(got);
}

void writeAll(int fd, const uint8_t* data, size_t n, const char* what) {
  while (n > 0) {
    ssize_t done = retryOnEintr([&] { return ::write(fd, data, n); });
    if (done < 0) {
      int error = errno;
      raiseSystemError(writeFailureStatus(error), std::string("Schreibfehler (") + what + ")",
                       error);
    }
    // A result of 0 sets no errno and would keep the loop going forever, so ENOSPC is passed
    // instead.
    if (done == 0) {
      raiseSystemError(kExitDiskFull, std::string("Schreibfehler (") + what + ")", ENOSPC);
    }
    data += done;
    n -= static_cast<size_t>(done);
  }
}

RunWriter::RunWriter(int fd, size_t bufferSize)
    : fd_(fd), buffer_(std::max(bufferSize, kMaxHeader * 4), Pages::kSmall) {}

void RunWriter::add(const uint8_t* line, size_t size, uint64_t count) {
  // Tests against the longest possible header, so putVarint cannot run past the buffer.
  if (buffer_.size() - used_ < kMaxHeader + size) {
    flush();
    // Too long even for the empty buffer: the entry is written directly, after the flush so that
    // the order holds. With 80 bytes, a line of 60 is still buffered and one of 61 is not.
    if (buffer_.size() < kMaxHeader + size) {
      uint8_t header[kMaxHeader];
      uint8_t* end = putVarint(putVarint(header, size), count);
      writeAll(fd_, header, static_cast<size_t>(end - header), kTempWhat);
      writeAll(fd_, line, size, kTempWhat);
      written_ += static_cast<size_t>(end - header) + size;
      return;
    }
  }
  uint8_t* out = putVarint(putVarint(buffer_.data() + used_, size), count);
  std::memcpy(out, line, size);
  used_ = static_cast<size_t>(out + size - buffer_.data());
}

void RunWriter::flush() {
  if (used_ == 0) return;
  writeAll(fd_, buffer_.data(), used_, kTempWhat);
  written_ += used_;
  used_ = 0;
}

// Must be called after the last add(): no destructor flushes, so buffered entries would be lost.
void RunWriter::finish() { flush(); }

RunReader::RunReader(int fd, size_t blockSize)
    : fd_(fd), buffer_(std::max(blockSize, kMaxHeader * 4)) {}

RunReader::~RunReader() { ::close(fd_); }

bool RunReader::fill(size_t need) {
  while (end_ - pos_ < need && !eof_) {
    // Moving the unread bytes to the front overwrites the previous entry, which is why line()
    // lasts only until the next call.
    if (pos_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (buffer_.size() < need) buffer_.resize(std::max(need, buffer_.size() * 2));
    size_t got = preadSome(fd_, buffer_.data() + end_, buffer_.size() - end_, offset_, kTempWhat);
    // The buffer has room for more than the unread bytes here, so 0 means the end and not a full
    // buffer.
    if (got == 0) eof_ = true;
    end_ += got;
    offset_ += got;
  }
  return end_ - pos_ >= need;
}

bool RunReader::next() {
  // The result is ignored because the last entries may be shorter than the longest header.
  fill(kMaxHeader);
  if (pos_ == end_) return false;
  const uint8_t* in = buffer_.data() + pos_;
  const uint8_t* limit = buffer_.data() + end_;
  uint64_t size = 0;
  uint64_t count = 0;
  if (!getVarint(in, limit, size) || !getVarint(in, limit, count)) {
    throw SortError(kExitReadWrite, "temporaere Datei ist beschaedigt");
  }
  // Kept as a distance: the next fill may move or reallocate the buffer, leaving `in` stale.
  size_t header = static_cast<size_t>(in - (buffer_.data() + pos_));
  if (!fill(header + size)) throw SortError(kExitReadWrite, "temporaere Datei ist beschaedigt");
  line_ = buffer_.data() + pos_ + header;
  size_ = static_cast<size_t>(size);
  count_ = count;
  pos_ += header + size_;
  return true;
}

bool FileMap::map(int fd, uint64_t offset, size_t size) {
  // The old mapping goes first: at most one window is mapped at a time.
  unmap();
  data_ = nullptr;
  size_ = 0;
  // mmap refuses a length of zero, so an empty window succeeds without a mapping.
  if (size == 0) return true;
  static const uint64_t kPage = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // mmap wants a page-aligned offset. With pages of 4096, offset 10000 maps from 8192 and skips
  // 1808 bytes.
  const uint64_t start = offset / kPage * kPage;
  const size_t skip = static_cast<size_t>(offset - start);
  void* p = ::mmap(nullptr, skip + size, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
  if (p == MAP_FAILED) return false;
  base_ = p;
  mapped_ = skip + size;
  data_ = static_cast<const uint8_t*>(p) + skip;
  size_ = size;
  return true;
}

FileMap::~FileMap() { unmap(); }

// Leaves data_ and size_ as they were; callers that go on using the object must set them.
void FileMap::unmap() {
  if (base_ != nullptr) ::munmap(base_, mapped_);
  base_ = nullptr;
}

FileMap::FileMap(FileMap&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

FileMap& FileMap::operator=(FileMap&& other) noexcept {
  if (this != &other) {
    unmap();
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace morvix::msort
