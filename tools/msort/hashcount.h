// Counting equal lines in a hash table: when the input repeats a lot, msort
// keeps each distinct line once with its number of occurrences and sorts
// only the distinct lines.
#ifndef MORVIX_MSORT_HASHCOUNT_H_
#define MORVIX_MSORT_HASHCOUNT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "msort/records.h"

namespace morvix::msort {

class HashCounter {
 public:
  // The table, its records and the stored lines stay within `memoryLimit`
  // bytes (but always take at least one line).
  explicit HashCounter(uint64_t memoryLimit);

  // Counts one occurrence of the line. Returns false, counting nothing, when
  // a new line would not fit in the memory limit.
  bool add(const uint8_t* line, size_t size);

  size_t distinct() const { return records_.size(); }
  uint64_t total() const { return total_; }

  // Sorts the distinct lines ascending; records() then lists them in order.
  // After this only records(), base() and countOf() may be used until clear().
  void sort();
  const std::vector<Record>& records() const { return records_; }
  const uint8_t* base() const { return arena_.get(); }
  uint64_t countOf(const Record& r) const {
    uint64_t count;
    __builtin_memcpy(&count, arena_.get() + r.off - 8, 8);
    return count;
  }

  void clear();  // empties the table and gives its memory back

 private:
  bool grow();
  uint64_t memoryUse(size_t arenaBytes, size_t slots, size_t records) const;

  uint64_t limit_;
  std::unique_ptr<uint8_t[]> arena_;  // per line: 8-byte count, then the bytes
  size_t arenaSize_ = 0;
  size_t arenaUsed_ = 0;
  std::vector<uint64_t> slots_;  // hash << 32 | record index + 1; 0 is empty
  std::vector<Record> records_;
  uint64_t total_ = 0;
};

// 64-bit hash of a byte string.
uint64_t hashBytes(const uint8_t* data, size_t size);

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_HASHCOUNT_H_
