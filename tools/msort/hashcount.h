// Counting equal lines in a hash table: when the input repeats a lot, msort
// keeps each distinct line once with its number of occurrences and sorts
// only the distinct lines.
#ifndef MORVIX_MSORT_HASHCOUNT_H_
#define MORVIX_MSORT_HASHCOUNT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msort/memory.h"
#include "msort/records.h"

namespace morvix::msort {

// A line in some buffer.
struct LineRef {
  uint32_t start;
  uint32_t size;
};

class HashCounter {
 public:
  // The table, the stored lines and their records for sorting stay within
  // `memoryLimit` bytes (but always take at least one line).
  explicit HashCounter(uint64_t memoryLimit);

  // Counts one occurrence of each line, in order. Returns how many were
  // counted: fewer than n when line [result] is new and would not fit in
  // the memory limit.
  size_t addMany(const uint8_t* buf, const LineRef* lines, size_t n);
  bool add(const uint8_t* line, size_t size) {
    LineRef ref{0, static_cast<uint32_t>(size)};
    return addMany(line, &ref, 1) == 1;
  }

  size_t distinct() const { return distinct_; }
  uint64_t memoryUse() const {
    return arenaUsed_ + slotCount_ * sizeof(uint64_t) + records_.capacity() * sizeof(Record);
  }
  uint64_t total() const { return total_; }

  // Sorts the distinct lines ascending; records() then lists them in order,
  // each line preceded in base() by its 8-byte count. After this only
  // records(), base() and countOf() may be used.
  void sort();
  const std::vector<Record>& records() const { return records_; }
  const uint8_t* base() const { return arena_.data(); }
  uint64_t countOf(const Record& r) const {
    uint64_t count;
    __builtin_memcpy(&count, arena_.data() + r.off - 8, 8);
    return count;
  }

 private:
  bool insert(const uint8_t* line, size_t size, uint64_t hash, size_t slot);
  void grow();

  uint64_t limit_;
  BigBuffer arena_;  // per line: 4-byte length, 8-byte count, the bytes
  size_t arenaUsed_ = 0;
  BigBuffer slots_;  // uint64: hash's high half << 32 | arena offset + 1; 0 empty
  size_t slotCount_ = 0;
  size_t distinct_ = 0;
  uint64_t total_ = 0;
  std::vector<Record> records_;
};

// 64-bit hash of a byte string.
uint64_t hashBytes(const uint8_t* data, size_t size);

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_HASHCOUNT_H_
