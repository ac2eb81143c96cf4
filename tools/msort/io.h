// Block input and output of msort: reads and writes, the writer and reader of
// sorted runs in temporary files, and read-only mappings of a regular input
// file. Every system call is checked and repeated when a signal interrupted
// it (EINTR); a failure throws SortError naming what failed, with the status
// of its kind (failure.h).
#ifndef MORVIX_MSORT_IO_H_
#define MORVIX_MSORT_IO_H_

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msort/memory.h"

namespace morvix::msort {

inline constexpr size_t kReadBlock = 4 << 20;

// Calls `call` again as long as it fails with EINTR; returns its result.
// Not for close(): on Linux the descriptor is gone even then.
template <class Call>
auto retryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}
// Reads up to n bytes; returns 0 only at the end of the input.
size_t readSome(int fd, uint8_t* buffer, size_t n, const char* what);

// Writes all n bytes; a write that makes no progress counts as a full disk.
void writeAll(int fd, const uint8_t* data, size_t n, const char* what);

// Positional variants for temporary files.
size_t preadSome(int fd, uint8_t* buffer, size_t n, uint64_t offset, const char* what);

// A sorted run in a temporary file: entries of (line, count), each written as
// LEB128 length, LEB128 count, then the line's bytes.
class RunWriter {
 public:
  RunWriter(int fd, size_t bufferSize);
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;

  void add(const uint8_t* line, size_t size, uint64_t count);
  void finish();  // flushes; the file then holds the whole run
  uint64_t bytesWritten() const { return written_; }

 private:
  void flush();

  int fd_;
  BigBuffer buffer_;
  size_t used_ = 0;
  uint64_t written_ = 0;
};

// Reads a run written by RunWriter from the start, in blocks; the block grows
// when an entry is longer than it.
class RunReader {
 public:
  RunReader(int fd, size_t blockSize);
  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;
  ~RunReader();

  // Moves to the next entry; false at the end of the run. The entry's bytes
  // stay valid until the next call.
  bool next();
  const uint8_t* line() const { return line_; }
  size_t size() const { return size_; }
  uint64_t count() const { return count_; }

 private:
  bool fill(size_t need);  // at least `need` unread bytes, unless the run ends

  int fd_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t offset_ = 0;
  bool eof_ = false;
  const uint8_t* line_ = nullptr;
  size_t size_ = 0;
  uint64_t count_ = 0;
};

// Bytes [offset, offset + size) of a regular file, mapped read-only. The
// file must not shrink while mapped.
class FileMap {
 public:
  FileMap() = default;
  // Replaces the mapping; false, with nothing mapped, when the system
  // refuses.
  bool map(int fd, uint64_t offset, size_t size);
  ~FileMap();
  FileMap(FileMap&& other) noexcept;
  FileMap& operator=(FileMap&& other) noexcept;
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void unmap();

  void* base_ = nullptr;
  size_t mapped_ = 0;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

extern const char kTempWhat[];  // "temporaere Datei", for messages

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_IO_H_
