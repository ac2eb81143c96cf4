// The output of a sort: the writer of the sorted lines, each with CR LF and
// as often as it came, which takes a regular file's blocks before the first
// write; one sorted chunk written straight, anything else merged into it.
// For -r the lines go out in descending order.
#ifndef MORVIX_MSORT_OUTPUT_H_
#define MORVIX_MSORT_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "msort/memory.h"
#include "msort/merge.h"

namespace morvix::msort {

// Output goes out in blocks of this size: large enough that the writes
// cost little, small enough that a short output touches few pages.
inline constexpr size_t kWriteBlock = 256 << 10;

// The sorted output: every line followed by CR LF. close() flushes and
// closes the descriptor and must be called for the output to count as
// written; the destructor only discards. Throws SortError when a write or
// the close fails.
class OutputWriter {
 public:
  explicit OutputWriter(int fd, size_t bufferSize = kWriteBlock);
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  void put(const uint8_t* line, size_t size, uint64_t count = 1) {
    if (count == 1 && size + 2 <= buffer_.size() - used_) {
      uint8_t* out = buffer_.data() + used_;
      std::memcpy(out, line, size);
      out[size] = '\r';
      out[size + 1] = '\n';
      used_ += size + 2;
      return;
    }
    putSlow(line, size, count);
  }
  // The output will be `bytes` long: a regular file gets its blocks at
  // once (the size grows only as bytes are written), which makes the
  // writes cheaper. Best effort: a refusal changes nothing.
  void reserve(uint64_t bytes);
  void flush();
  void close();

 private:
  void putSlow(const uint8_t* line, size_t size, uint64_t count);

  int fd_;
  BigBuffer buffer_;
  size_t used_ = 0;
};

// Writes the lines of sorted records in order, descending with `reverse`.
// REQUIRES: one occurrence per record (a chunk's records).
void writeRecords(OutputWriter& writer, const SortedRecords& sorted, bool reverse);

// Merges the sources, each in output order, into the output.
void mergeInto(OutputWriter& writer, const std::vector<std::unique_ptr<MergeSource>>& sources,
               bool reverse);

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_OUTPUT_H_
