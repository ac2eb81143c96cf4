// Counting equal lines in a hash table: when the input repeats a lot, msort
// keeps each distinct line once with its number of occurrences and sorts
// only the distinct lines.
#ifndef MORVIX_MSORT_HASHCOUNT_H_
#define MORVIX_MSORT_HASHCOUNT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msort/lines.h"
#include "msort/memory.h"
#include "msort/records.h"

namespace morvix::msort {

// A line in some buffer, standing for `count` equal lines in a row.
struct LineRef {
  uint32_t start;
  uint32_t size;
  uint32_t count = 1;
};

// Lines handed to a table at once, so that it can fetch ahead.
inline constexpr size_t kCountBatch = 256;

// Appends the line to `batch`, or counts it with the batch's last entry when
// it repeats that entry's line: runs of equal lines are common in the
// channel files, and a run is then looked up once.
inline void appendLine(std::vector<LineRef>& batch, const uint8_t* buf, size_t start, size_t size) {
  if (!batch.empty()) {
    LineRef& last = batch.back();
    if (last.size == size && last.count < UINT32_MAX &&
        sameBytes(buf + last.start, buf + start, size)) {
      ++last.count;
      return;
    }
  }
  batch.push_back(LineRef{static_cast<uint32_t>(start), static_cast<uint32_t>(size), 1});
}

class HashCounter {
 public:
  // The table, the stored lines and their records for sorting stay within
  // `memoryLimit` bytes (but always take at least one line). The stored
  // lines take memory as they come, not the limit up front.
  explicit HashCounter(uint64_t memoryLimit);

  // A new limit, for the lines still to come.
  void setLimit(uint64_t memoryLimit) { limit_ = memoryLimit; }

  // Counts each line as often as its entry says, in order. Returns how many
  // entries were counted: fewer than n when the line of entry [result] is
  // new and would not fit in the memory limit, or the system refuses the
  // memory for it. Throws std::bad_alloc when not even the first line can
  // be held.
  size_t addMany(const uint8_t* buf, const LineRef* lines, size_t n);
  // addMany for lines whose hashes (hashBytes) are known.
  size_t addHashed(const uint8_t* buf, const LineRef* lines, const uint64_t* hashes, size_t n);
  bool add(const uint8_t* line, size_t size) {
    LineRef ref{0, static_cast<uint32_t>(size), 1};
    return addMany(line, &ref, 1) == 1;
  }

  size_t distinct() const { return distinct_; }
  // Memory taken: the stored lines' buffer, the table and the records.
  uint64_t memoryUse() const {
    return arena_.size() + slotCount_ * sizeof(uint64_t) + records_.capacity() * sizeof(Record);
  }
  uint64_t total() const { return total_; }
  // The bytes of the output lines counted: every line with CR LF, as often
  // as it came.
  uint64_t outputBytes() const;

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
  size_t findSlot(const uint8_t* line, size_t size, uint64_t hash, bool& found) const;
  bool countOne(const uint8_t* line, const LineRef& ref, uint64_t hash);
  bool insert(const uint8_t* line, size_t size, uint64_t count, uint64_t hash, size_t slot);
  bool growArena(uint64_t need, uint64_t tables);
  void rehashInto(BigBuffer bigger);

  uint64_t limit_;
  BigBuffer arena_;  // per line: 4-byte length, 8-byte count, the bytes
  size_t arenaUsed_ = 0;
  BigBuffer slots_;  // uint64: hash's high half << 32 | arena offset + 1; 0 empty
  size_t slotCount_ = 0;
  size_t distinct_ = 0;
  uint64_t total_ = 0;
  std::vector<Record> records_;
};

// 64-bit hash of a byte string; inline, since every line takes one. Lines of
// more than 16 bytes go 16 bytes a step, each step a multiply of its own
// (no chain of dependent multiplies along a long line); the last step takes
// the last 16 bytes, overlapping the one before.
__extension__ typedef unsigned __int128 HashWide;

inline uint64_t hashMix(uint64_t a, uint64_t b) {
  HashWide p = static_cast<HashWide>(a) * b;
  return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

inline uint64_t hashBytes(const uint8_t* data, size_t size) {
  constexpr uint64_t k0 = 0x9e3779b97f4a7c15ull;
  constexpr uint64_t k1 = 0xbf58476d1ce4e5b9ull;
  constexpr uint64_t k2 = 0x94d049bb133111ebull;
  uint64_t a;
  uint64_t b;
  uint64_t h = size * 0xff51afd7ed558ccdull;
  if (size <= 16) {
    if (size >= 8) {
      __builtin_memcpy(&a, data, 8);
      __builtin_memcpy(&b, data + size - 8, 8);
    } else {
      a = shortWord(data, size);
      b = 0;
    }
  } else {
    uint64_t step = k2;
    const uint8_t* last = data + size - 16;
    for (; data < last; data += 16) {
      uint64_t w0;
      uint64_t w1;
      __builtin_memcpy(&w0, data, 8);
      __builtin_memcpy(&w1, data + 8, 8);
      h += hashMix(w0 ^ k0, w1 ^ step);
      step += k1;
    }
    __builtin_memcpy(&a, last, 8);
    __builtin_memcpy(&b, last + 8, 8);
  }
  h = hashMix(a ^ k0 ^ h, b ^ k1);
  return hashMix(h ^ k2, h ^ (h >> 29) ^ k0);
}

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_HASHCOUNT_H_
