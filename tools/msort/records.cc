#include "msort/records.h"

#include <algorithm>

namespace morvix::msort {

namespace {

// Below this size a group is sorted by insertion.
constexpr size_t kSmallGroup = 24;
// Nesting of radix passes and refinements beyond which a group falls back to
// a comparison sort: keeps the stack bounded on adversarial prefix trees.
constexpr int kMaxNesting = 200;
// Records ahead whose line bytes a refinement fetches.
constexpr size_t kFetchAhead = 16;

struct Context {
  const uint8_t* base;
};

void sortByKey(Record* a, size_t n, const Context& ctx, size_t depth, int nesting);

// Comparison sort of lines that agree on their first `depth` bytes.
void sortByLines(Record* a, size_t n, const Context& ctx, size_t depth) {
  const uint8_t* base = ctx.base;
  std::sort(a, a + n, [base, depth](const Record& x, const Record& y) {
    return compareLines(base + x.off + depth, x.len - depth, base + y.off + depth, y.len - depth) <
           0;
  });
}

// All keys of the group are equal: its lines agree on bytes [0, depth + 8),
// counting missing bytes as 0. Lines that end within those bytes come first,
// ordered by length (equal lengths mean equal lines); the others go on with
// the next eight bytes. A group of equal long lines loops here, not deeper.
void refineDeeper(Record* a, size_t n, const Context& ctx, size_t depth, int nesting) {
  for (;;) {
    size_t shortCount = 0;
    for (size_t i = 0; i < n; ++i) {
      if (a[i].len - depth <= 8) std::swap(a[i], a[shortCount++]);
    }
    if (shortCount > 1) {
      uint32_t len0 = a[0].len;
      bool sameLength =
          std::all_of(a, a + shortCount, [len0](const Record& r) { return r.len == len0; });
      if (!sameLength) {
        std::sort(a, a + shortCount,
                  [](const Record& x, const Record& y) { return x.len < y.len; });
      }
    }
    a += shortCount;
    n -= shortCount;
    if (n < 2) return;
    depth += 8;
    uint64_t diff = 0;
    for (size_t i = 0; i < n; ++i) {
      // The records' lines lie all over the chunk once distributed: their
      // next bytes are fetched ahead.
      if (i + kFetchAhead < n) __builtin_prefetch(ctx.base + a[i + kFetchAhead].off + depth);
      a[i].key = lineKey(ctx.base + a[i].off + depth, a[i].len - depth);
      diff |= a[i].key ^ a[0].key;
    }
    if (diff != 0) {
      sortByKey(a, n, ctx, depth, nesting + 1);
      return;
    }
  }
}

// The deeper levels overwrite keys; a group that starts at depth 0 gets its
// common key back, so that sorted records keep the keys of their lines.
void refine(Record* a, size_t n, const Context& ctx, size_t depth, int nesting) {
  if (depth != 0) {
    refineDeeper(a, n, ctx, depth, nesting);
    return;
  }
  const uint64_t key = a[0].key;
  refineDeeper(a, n, ctx, depth, nesting);
  for (size_t i = 0; i < n; ++i) a[i].key = key;
}

void insertionByKey(Record* a, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    Record r = a[i];
    size_t j = i;
    while (j > 0 && a[j - 1].key > r.key) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = r;
  }
}

// Groups of equal keys in a key-sorted range go on to refine.
void refineEqualRuns(Record* a, size_t n, const Context& ctx, size_t depth, int nesting) {
  size_t i = 0;
  while (i < n) {
    size_t j = i + 1;
    while (j < n && a[j].key == a[i].key) ++j;
    if (j - i > 1) refine(a + i, j - i, ctx, depth, nesting + 1);
    i = j;
  }
}

// In-place distribution of a[0, n) on the key byte at `shift`, then each
// bucket on. The digits lie in [lo, hi]: lines of text use a few dozen byte
// values, so the loops over the buckets skip those no record can be in
// (for groups of a few dozen records, the 256 buckets cost more than the
// records).
void radixPass(Record* a, size_t n, unsigned shift, unsigned lo, unsigned hi, const Context& ctx,
               size_t depth, int nesting) {
  size_t count[256];
  std::fill(count + lo, count + hi + 1, size_t{0});
  for (size_t i = 0; i < n; ++i) ++count[(a[i].key >> shift) & 0xff];
  size_t next[256];
  size_t end[256];
  size_t sum = 0;
  for (unsigned b = lo; b <= hi; ++b) {
    next[b] = sum;
    sum += count[b];
    end[b] = sum;
  }
  for (unsigned b = lo; b <= hi; ++b) {
    while (next[b] < end[b]) {
      Record r = a[next[b]];
      unsigned digit = (r.key >> shift) & 0xff;
      while (digit != b) {
        std::swap(r, a[next[digit]++]);
        digit = (r.key >> shift) & 0xff;
      }
      a[next[b]++] = r;
    }
  }
  size_t start = 0;
  for (unsigned b = lo; b <= hi; ++b) {
    size_t size = count[b];
    if (size > 1) {
      if (shift == 0) {
        refine(a + start, size, ctx, depth, nesting + 1);
      } else {
        sortByKey(a + start, size, ctx, depth, nesting + 1);
      }
    }
    start += size;
  }
}

// Keys hold bytes [depth, depth + 8); the lines agree on bytes [0, depth).
void sortByKey(Record* a, size_t n, const Context& ctx, size_t depth, int nesting) {
  if (n < 2) return;
  if (nesting > kMaxNesting) {
    sortByLines(a, n, ctx, depth);
    return;
  }
  if (n <= kSmallGroup) {
    insertionByKey(a, n);
    refineEqualRuns(a, n, ctx, depth, nesting);
    return;
  }
  // Skip the key bytes that all records share: one pass instead of a
  // distribution into a single bucket per shared byte.
  // The keys agree above the highest byte that differs, so the digits of
  // the smallest and the largest key bound those of all.
  uint64_t low = a[0].key;
  uint64_t high = low;
  for (size_t i = 1; i < n; ++i) {
    low = std::min(low, a[i].key);
    high = std::max(high, a[i].key);
  }
  const uint64_t diff = low ^ high;
  if (diff == 0) {
    refine(a, n, ctx, depth, nesting + 1);
    return;
  }
  const unsigned shift = (63u - static_cast<unsigned>(__builtin_clzll(diff))) & ~7u;
  radixPass(a, n, shift, static_cast<unsigned>(low >> shift) & 0xff,
            static_cast<unsigned>(high >> shift) & 0xff, ctx, depth, nesting);
}

}  // namespace

void sortRecords(Record* records, size_t n, const uint8_t* base) {
  Context ctx{base};
  sortByKey(records, n, ctx, 0, 0);
}

}  // namespace morvix::msort
