#include "msort/hashcount.h"

#include <algorithm>
#include <cstring>

#include "msort/failure.h"

namespace morvix::msort {

namespace {

constexpr size_t kInitialSlots = 256;
constexpr size_t kHeader = 12;
// The arena is addressed by 32-bit offsets (plus one, so 0 means empty).
constexpr uint64_t kMaxArena = (uint64_t{1} << 32) - 2;
// Lines in flight: the table slot of line i + kAhead and the stored line
// of line i + kAhead / 2 are fetched while line i is looked up.
constexpr size_t kAhead = 8;
// The arena asks for huge pages once it holds this much.
constexpr size_t kHugeFrom = 1 << 20;

inline uint64_t mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  return x;
}

inline uint64_t* slotArray(const BigBuffer& b) { return reinterpret_cast<uint64_t*>(b.data()); }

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

HashCounter::HashCounter(uint64_t memoryLimit)
    : limit_(memoryLimit),
      arena_(static_cast<size_t>(std::min<uint64_t>(memoryLimit, kMaxArena)), Pages::kHugeLater),
      slots_(kInitialSlots * sizeof(uint64_t), Pages::kSmall),
      slotCount_(kInitialSlots) {}

size_t HashCounter::addMany(const uint8_t* buf, const LineRef* lines, size_t n) {
  uint64_t hashes[2 * kAhead];
  for (size_t i = 0; i < n + kAhead; ++i) {
    if (i < n) {
      uint64_t h = hashBytes(buf + lines[i].start, lines[i].size);
      hashes[i % (2 * kAhead)] = h;
      __builtin_prefetch(slotArray(slots_) + (h & (slotCount_ - 1)));
    }
    if (i >= kAhead / 2 && i - kAhead / 2 < n) {
      size_t k = i - kAhead / 2;
      uint64_t slot = slotArray(slots_)[hashes[k % (2 * kAhead)] & (slotCount_ - 1)];
      if (slot != 0) __builtin_prefetch(arena_.data() + static_cast<uint32_t>(slot) - 1);
    }
    if (i < kAhead) continue;
    size_t j = i - kAhead;
    const uint8_t* line = buf + lines[j].start;
    const size_t size = lines[j].size;
    const uint64_t h = hashes[j % (2 * kAhead)];
    const uint64_t tag = h >> 32;
    uint64_t* slots = slotArray(slots_);
    const size_t mask = slotCount_ - 1;
    size_t s = h & mask;
    bool found = false;
    for (;; s = (s + 1) & mask) {
      uint64_t slot = slots[s];
      if (slot == 0) break;
      if ((slot >> 32) != tag) continue;
      uint8_t* entry = arena_.data() + static_cast<uint32_t>(slot) - 1;
      uint32_t len;
      std::memcpy(&len, entry, 4);
      if (len == size && std::memcmp(entry + kHeader, line, size) == 0) {
        uint64_t count;
        std::memcpy(&count, entry + 4, 8);
        ++count;
        std::memcpy(entry + 4, &count, 8);
        found = true;
        break;
      }
    }
    if (!found && !insert(line, size, h, s)) return j;
    ++total_;
  }
  return n;
}

bool HashCounter::insert(const uint8_t* line, size_t size, uint64_t hash, size_t slot) {
  const uint64_t need = arenaUsed_ + kHeader + size;
  const size_t slots = (distinct_ + 1) * 2 > slotCount_ ? slotCount_ * 2 : slotCount_;
  const uint64_t use = need + slots * sizeof(uint64_t) + (distinct_ + 1) * sizeof(Record);
  if (distinct_ > 0 && (use > limit_ || need > arena_.size())) return false;
  if (need > arena_.size()) {
    // A single line beyond the limit: it must be kept all the same.
    if (need > kMaxArena) throw SortError("Zeile zu lang (ueber 4 GiB)");
    arena_ = BigBuffer(static_cast<size_t>(need));
  }
  uint8_t* entry = arena_.data() + arenaUsed_;
  uint32_t len = static_cast<uint32_t>(size);
  uint64_t one = 1;
  std::memcpy(entry, &len, 4);
  std::memcpy(entry + 4, &one, 8);
  if (size > 0) std::memcpy(entry + kHeader, line, size);
  slotArray(slots_)[slot] = (hash >> 32) << 32 | (arenaUsed_ + 1);
  if (arenaUsed_ < kHugeFrom && need >= kHugeFrom) arena_.adviseHuge();
  arenaUsed_ = static_cast<size_t>(need);
  ++distinct_;
  if (slots != slotCount_) grow();
  return true;
}

void HashCounter::grow() {
  BigBuffer bigger(slotCount_ * 2 * sizeof(uint64_t));
  uint64_t* to = slotArray(bigger);
  const size_t mask = slotCount_ * 2 - 1;
  const uint64_t* from = slotArray(slots_);
  for (size_t k = 0; k < slotCount_; ++k) {
    uint64_t slot = from[k];
    if (slot == 0) continue;
    const uint8_t* entry = arena_.data() + static_cast<uint32_t>(slot) - 1;
    uint32_t len;
    std::memcpy(&len, entry, 4);
    size_t s = hashBytes(entry + kHeader, len) & mask;
    while (to[s] != 0) s = (s + 1) & mask;
    to[s] = slot;
  }
  slots_ = std::move(bigger);
  slotCount_ *= 2;
}

void HashCounter::sort() {
  slots_ = BigBuffer();
  slotCount_ = 0;
  records_.clear();
  records_.reserve(distinct_);
  for (size_t at = 0; at < arenaUsed_;) {
    uint32_t len;
    std::memcpy(&len, arena_.data() + at, 4);
    const uint8_t* line = arena_.data() + at + kHeader;
    records_.push_back(Record{lineKey(line, len), static_cast<uint32_t>(at + kHeader), len});
    at += kHeader + len;
  }
  sortRecords(records_.data(), records_.size(), arena_.data());
}

}  // namespace morvix::msort
