#include "msort/hashcount.h"

#include <algorithm>
#include <cstring>
#include <new>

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
// Tables of up to this many slots (256 KiB) are searched without fetching
// ahead.
constexpr size_t kCachedSlots = 32 * 1024;
// The arena asks for huge pages once it holds this much.
constexpr size_t kHugeFrom = 1 << 20;
// The arena starts at this size (or a quarter of the limit, when less) and
// doubles as lines come: most tables stay small.
constexpr size_t kInitialArena = 64 << 10;

inline uint64_t* slotArray(const BigBuffer& b) { return reinterpret_cast<uint64_t*>(b.data()); }

}  // namespace

HashCounter::HashCounter(uint64_t memoryLimit)
    : limit_(memoryLimit),
      arena_(static_cast<size_t>(std::clamp<uint64_t>(memoryLimit / 4, 4096, kInitialArena)),
             Pages::kHugeLater),
      slots_(kInitialSlots * sizeof(uint64_t), Pages::kSmall),
      slotCount_(kInitialSlots) {}

// The slot of `line` in the table, or of the empty slot where it belongs.
inline size_t HashCounter::findSlot(const uint8_t* line, size_t size, uint64_t hash,
                                    bool& found) const {
  const uint64_t tag = hash >> 32;
  const uint64_t* slots = slotArray(slots_);
  const size_t mask = slotCount_ - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    uint64_t slot = slots[s];
    if (slot == 0) {
      found = false;
      return s;
    }
    if ((slot >> 32) != tag) continue;
    const uint8_t* entry = arena_.data() + static_cast<uint32_t>(slot) - 1;
    uint32_t len;
    std::memcpy(&len, entry, 4);
    if (len == size && sameBytes(entry + kHeader, line, size)) {
      found = true;
      return s;
    }
  }
}

// Counts one entry; false when its line is new and does not fit.
inline bool HashCounter::countOne(const uint8_t* line, const LineRef& ref, uint64_t hash) {
  bool found;
  size_t s = findSlot(line, ref.size, hash, found);
  if (found) {
    uint8_t* entry = arena_.data() + static_cast<uint32_t>(slotArray(slots_)[s]) - 1;
    uint64_t count;
    std::memcpy(&count, entry + 4, 8);
    count += ref.count;
    std::memcpy(entry + 4, &count, 8);
  } else if (!insert(line, ref.size, ref.count, hash, s)) {
    return false;
  }
  total_ += ref.count;
  return true;
}

size_t HashCounter::addMany(const uint8_t* buf, const LineRef* lines, size_t n) {
  if (slotCount_ <= kCachedSlots) {
    // A table this small stays in the cache: fetching ahead only costs.
    // The table's places are kept in locals (stores into the arena could
    // change any member, as far as the compiler knows) and taken again
    // after an insert, which may move them.
    size_t j = 0;
    uint64_t counted = 0;
    while (j < n) {
      const uint64_t* slots = slotArray(slots_);
      uint8_t* arena = arena_.data();
      const size_t mask = slotCount_ - 1;
      for (; j < n; ++j) {
        const LineRef ref = lines[j];
        const uint8_t* line = buf + ref.start;
        const uint64_t hash = hashBytes(line, ref.size);
        const uint64_t tag = hash >> 32;
        size_t s = hash & mask;
        uint8_t* entry = nullptr;
        for (;; s = (s + 1) & mask) {
          const uint64_t slot = slots[s];
          if (slot == 0) break;
          if ((slot >> 32) != tag) continue;
          uint8_t* e = arena + static_cast<uint32_t>(slot) - 1;
          uint32_t len;
          std::memcpy(&len, e, 4);
          if (len == ref.size && sameBytes(e + kHeader, line, ref.size)) {
            entry = e;
            break;
          }
        }
        if (entry == nullptr) break;
        uint64_t count;
        std::memcpy(&count, entry + 4, 8);
        count += ref.count;
        std::memcpy(entry + 4, &count, 8);
        counted += ref.count;
      }
      if (j == n) break;
      // A new line.
      const LineRef ref = lines[j];
      const uint8_t* line = buf + ref.start;
      const uint64_t hash = hashBytes(line, ref.size);
      bool found;
      size_t s = findSlot(line, ref.size, hash, found);
      if (!insert(line, ref.size, ref.count, hash, s)) {
        total_ += counted;
        return j;
      }
      counted += ref.count;
      ++j;
      // A table grown beyond the cached size fetches ahead from here on.
      if (slotCount_ > kCachedSlots) {
        total_ += counted;
        return j + addMany(buf, lines + j, n - j);
      }
    }
    total_ += counted;
    return n;
  }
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
    if (!countOne(buf + lines[j].start, lines[j], hashes[j % (2 * kAhead)])) return j;
  }
  return n;
}

size_t HashCounter::addHashed(const uint8_t* buf, const LineRef* lines, const uint64_t* hashes,
                              size_t n) {
  // The lines were cut by another thread and are no longer in this core's
  // caches: they are fetched ahead with their slots.
  for (size_t i = 0; i < n + kAhead; ++i) {
    if (i < n) {
      __builtin_prefetch(slotArray(slots_) + (hashes[i] & (slotCount_ - 1)));
      __builtin_prefetch(buf + lines[i].start);
    }
    if (i >= kAhead / 2 && i - kAhead / 2 < n) {
      const size_t k = i - kAhead / 2;
      const uint64_t slot = slotArray(slots_)[hashes[k] & (slotCount_ - 1)];
      if (slot != 0) __builtin_prefetch(arena_.data() + static_cast<uint32_t>(slot) - 1);
    }
    if (i < kAhead) continue;
    const size_t j = i - kAhead;
    if (!countOne(buf + lines[j].start, lines[j], hashes[j])) return j;
  }
  return n;
}

bool HashCounter::insert(const uint8_t* line, size_t size, uint64_t count, uint64_t hash,
                         size_t slot) {
  const uint64_t need = arenaUsed_ + kHeader + size;
  const bool moreSlots = (distinct_ + 1) * 2 > slotCount_;
  const size_t slots = moreSlots ? slotCount_ * 2 : slotCount_;
  // The table and the records that sort() makes, with this line.
  const uint64_t tables = slots * sizeof(uint64_t) + (distinct_ + 1) * sizeof(Record);
  if (need > arena_.size() && !growArena(need, tables)) return false;
  if (distinct_ > 0 && arena_.size() + tables > limit_) return false;
  // The bigger table is taken before the line goes in: when the system
  // refuses it, the table stays as it was and counts as full.
  BigBuffer bigger;
  if (moreSlots) {
    try {
      bigger = BigBuffer(slots * sizeof(uint64_t));
    } catch (const std::bad_alloc&) {
      if (distinct_ > 0) return false;
      throw;
    }
  }
  uint8_t* entry = arena_.data() + arenaUsed_;
  uint32_t len = static_cast<uint32_t>(size);
  std::memcpy(entry, &len, 4);
  std::memcpy(entry + 4, &count, 8);
  if (size > 0) std::memcpy(entry + kHeader, line, size);
  slotArray(slots_)[slot] = (hash >> 32) << 32 | (arenaUsed_ + 1);
  if (arenaUsed_ < kHugeFrom && need >= kHugeFrom) arena_.adviseHuge();
  arenaUsed_ = static_cast<size_t>(need);
  ++distinct_;
  if (moreSlots) rehashInto(std::move(bigger));
  return true;
}

// Makes the arena hold `need` bytes: doubling, as far as the limit leaves
// room next to `tables`. False when the line does not fit (it is not the
// first) or the system refuses.
bool HashCounter::growArena(uint64_t need, uint64_t tables) {
  if (need > kMaxArena) {
    if (distinct_ > 0) return false;
    throw SortError(kExitNoMemory, "Zeile zu lang (ueber 4 GiB)");
  }
  uint64_t size =
      std::min<uint64_t>(std::max<uint64_t>(need, uint64_t{arena_.size()} * 2), kMaxArena);
  if (distinct_ > 0) {
    if (need + tables > limit_) return false;
    size = std::min(size, limit_ - tables);
  }
  if (arena_.grow(static_cast<size_t>(size))) return true;
  if (distinct_ > 0) return false;
  throw std::bad_alloc();
}

void HashCounter::rehashInto(BigBuffer bigger) {
  uint64_t* to = slotArray(bigger);
  // The new pages are written before they are read: a read of a page never
  // touched maps the shared zero page, and the write after it then has to
  // flush that mapping from every core that runs a thread of msort.
  std::memset(to, 0, slotCount_ * 2 * sizeof(uint64_t));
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

uint64_t HashCounter::outputBytes() const {
  uint64_t bytes = 0;
  for (size_t at = 0; at < arenaUsed_;) {
    uint32_t len;
    uint64_t count;
    std::memcpy(&len, arena_.data() + at, 4);
    std::memcpy(&count, arena_.data() + at + 4, 8);
    bytes += (uint64_t{len} + 2) * count;
    at += kHeader + len;
  }
  return bytes;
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
