#include "msort/hashcount.h"

#include <algorithm>
#include <cstring>

#include "msort/failure.h"

namespace morvix::msort {

namespace {

constexpr size_t kInitialSlots = 256;
constexpr size_t kInitialArena = 4 * 1024;
// The arena is addressed by 32-bit offsets.
constexpr size_t kMaxArena = (size_t{1} << 32) - 1;

inline uint64_t mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  return x;
}

}  // namespace

uint64_t hashBytes(const uint8_t* data, size_t size) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ (size * 0xff51afd7ed558ccdull);
  while (size >= 8) {
    uint64_t w;
    std::memcpy(&w, data, 8);
    h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 29;
    data += 8;
    size -= 8;
  }
  if (size > 0) {
    uint64_t w = 0;
    std::memcpy(&w, data, size);
    h = (h ^ w) * 0x94d049bb133111ebull;
  }
  return mix(h);
}

HashCounter::HashCounter(uint64_t memoryLimit) : limit_(memoryLimit) {}

uint64_t HashCounter::memoryUse(size_t arenaBytes, size_t slots, size_t records) const {
  return arenaBytes + slots * sizeof(uint64_t) + records * sizeof(Record);
}

bool HashCounter::add(const uint8_t* line, size_t size) {
  if (slots_.empty()) slots_.assign(kInitialSlots, 0);
  const uint64_t h = hashBytes(line, size);
  const uint64_t tag = h >> 32;
  size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(h) & mask;
  for (;;) {
    uint64_t slot = slots_[i];
    if (slot == 0) break;
    if ((slot >> 32) == tag) {
      Record& r = records_[static_cast<uint32_t>(slot) - 1];
      if (r.len == size && std::memcmp(arena_.get() + r.off, line, size) == 0) {
        uint64_t count;
        std::memcpy(&count, arena_.get() + r.off - 8, 8);
        ++count;
        std::memcpy(arena_.get() + r.off - 8, &count, 8);
        ++total_;
        return true;
      }
    }
    i = (i + 1) & mask;
  }
  // A new line: room in the arena, the records and, below half load, the table.
  size_t need = arenaUsed_ + 8 + size;
  size_t arenaSize = arenaSize_;
  while (arenaSize < need) arenaSize = std::max(arenaSize * 2, kInitialArena);
  size_t slots = slots_.size();
  if ((records_.size() + 1) * 2 > slots) slots *= 2;
  bool first = records_.empty();
  if (!first && (need > kMaxArena || records_.size() + 1 >= UINT32_MAX ||
                 memoryUse(arenaSize, slots, std::max(records_.capacity(), records_.size() + 1)) > limit_)) {
    return false;
  }
  if (need > kMaxArena) throw SortError("Zeile zu lang (ueber 4 GiB)");
  if (arenaSize != arenaSize_) {
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[arenaSize]);
    if (arenaUsed_ > 0) std::memcpy(bigger.get(), arena_.get(), arenaUsed_);
    arena_ = std::move(bigger);
    arenaSize_ = arenaSize;
  }
  uint64_t one = 1;
  std::memcpy(arena_.get() + arenaUsed_, &one, 8);
  if (size > 0) std::memcpy(arena_.get() + arenaUsed_ + 8, line, size);
  Record r{lineKey(line, size), static_cast<uint32_t>(arenaUsed_ + 8),
           static_cast<uint32_t>(size)};
  arenaUsed_ = need;
  records_.push_back(r);
  slots_[i] = tag << 32 | records_.size();
  ++total_;
  if (slots != slots_.size()) grow();
  return true;
}

bool HashCounter::grow() {
  std::vector<uint64_t> bigger(slots_.size() * 2, 0);
  size_t mask = bigger.size() - 1;
  for (size_t k = 0; k < records_.size(); ++k) {
    const Record& r = records_[k];
    uint64_t h = hashBytes(arena_.get() + r.off, r.len);
    size_t i = static_cast<size_t>(h) & mask;
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = (h >> 32) << 32 | (k + 1);
  }
  slots_ = std::move(bigger);
  return true;
}

void HashCounter::sort() {
  slots_.clear();
  slots_.shrink_to_fit();
  sortRecords(records_.data(), records_.size(), arena_.get());
}

void HashCounter::clear() {
  arena_.reset();
  arenaSize_ = 0;
  arenaUsed_ = 0;
  slots_.clear();
  slots_.shrink_to_fit();
  records_.clear();
  records_.shrink_to_fit();
  total_ = 0;
}

}  // namespace morvix::msort
