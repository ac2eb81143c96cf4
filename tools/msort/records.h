// Line records and the in-memory sort of msort. A record holds a 64-bit key
// made of eight bytes of its line (big-endian, zero-padded) and the line's
// place in its buffer; the sort orders records by their lines as unsigned
// byte strings, a line that is a prefix of another first.
#ifndef MORVIX_MSORT_RECORDS_H_
#define MORVIX_MSORT_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvix::msort {

struct Record {
  uint64_t key;  // lineKey of the line's bytes from some depth on
  uint32_t off;  // the line's first byte in its buffer
  uint32_t len;  // the line's length, line end excluded
};
static_assert(sizeof(Record) == 16);

// Lines are at most this long: records hold 32-bit offsets and lengths.
inline constexpr size_t kMaxLine = UINT32_MAX;

// `n` bytes rounded up to whole records.
inline size_t roundUpToRecords(uint64_t n) {
  return static_cast<size_t>((n + sizeof(Record) - 1) & ~uint64_t{sizeof(Record) - 1});
}

// Bytes [0, 8) of a line of `size` bytes, big-endian, missing bytes as 0.
inline uint64_t lineKey(const uint8_t* line, size_t size) {
  uint64_t word = 0;
  if (size >= 8) {
    std::memcpy(&word, line, 8);
  } else if (size > 0) {
    std::memcpy(&word, line, size);
  }
  return __builtin_bswap64(word);
}

// <0, 0, >0 as a sorts before, with, after b.
inline int compareLines(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
  size_t n = aSize < bSize ? aSize : bSize;
  int c = n == 0 ? 0 : std::memcmp(a, b, n);
  if (c != 0) return c;
  return (aSize > bSize) - (aSize < bSize);
}

// compareLines for lines whose lineKey values are known. Equal keys mean the
// first min(8, size) bytes agree, so only the rest and the lengths remain.
inline int compareKeyed(uint64_t aKey, const uint8_t* a, size_t aSize, uint64_t bKey,
                        const uint8_t* b, size_t bSize) {
  if (aKey != bKey) return aKey < bKey ? -1 : 1;
  size_t n = aSize < bSize ? aSize : bSize;
  if (n > 8) {
    int c = std::memcmp(a + 8, b + 8, n - 8);
    if (c != 0) return c;
  }
  return (aSize > bSize) - (aSize < bSize);
}

// Sorts records[0, n) ascending by their lines in `base`.
// REQUIRES: every key is lineKey(base + off, len); it still is afterwards.
void sortRecords(Record* records, size_t n, const uint8_t* base);

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_RECORDS_H_
