/*
 * Distributes lines over a square of buckets, a row for each slice and a column for each
 * partition, then counts column by column. cut() fills only its own row, and count() reads one
 * column and moves only that partition's place, so threads on different rows, or later on
 * different columns, write nothing in common. Buckets hold offsets, so count() needs the buffer
 * that was cut.
 */
#include "msort/partcount.h"

#include "msort/lines.h"

namespace morvix::msort {

PartitionedLines::PartitionedLines(size_t parts, size_t reserve)
    : parts_(parts), buckets_(parts * parts), counted_(parts) {
  for (Bucket& b : buckets_) {
    b.lines.reserve(reserve);
    b.hashes.reserve(reserve);
  }
}

void PartitionedLines::cut(size_t slice, const uint8_t* buf, size_t end, bool eof, size_t& pos,
                           size_t& scan, bool& skipLf) {
  Bucket* row = buckets_.data() + slice * parts_;
  splitRuns(buf, end, eof, pos, scan, skipLf, [&](size_t start, size_t size, uint32_t count) {
    const uint64_t hash = hashBytes(buf + start, size);
    Bucket& b = row[partitionOf(hash, parts_)];
    b.lines.push_back(LineRef{static_cast<uint32_t>(start), static_cast<uint32_t>(size), count});
    b.hashes.push_back(hash);
    return true;
  });
}

bool PartitionedLines::count(size_t part, HashCounter& table, const uint8_t* buf) {
  Place& at = counted_[part];
  // The line index returns to 0 only on moving to the next slice. If the table takes 6 of 10
  // lines, the next call offers the remaining 4.
  for (; at.slice < parts_; ++at.slice, at.line = 0) {
    const Bucket& b = buckets_[at.slice * parts_ + part];
    const size_t n = b.lines.size() - at.line;
    const size_t done =
        table.addHashed(buf, b.lines.data() + at.line, b.hashes.data() + at.line, n);
    at.line += done;
    if (done < n) return false;
  }
  return true;
}

void PartitionedLines::clear(uint64_t keep) {
  // Each share keeps its buffers up to its part of `keep`: one that a
  // round made larger gives them up alone, the others stay as they are.
  const uint64_t share = keep / buckets_.size();
  for (Bucket& b : buckets_) {
    if (bytesOf(b) > share) {
      // Assigning an empty bucket frees the memory; clearing the vectors would keep their
      // capacity.
      b = Bucket{};
    } else {
      b.lines.clear();
      b.hashes.clear();
    }
  }
  for (Place& p : counted_) p = Place{};
}

uint64_t PartitionedLines::memory() const {
  uint64_t bytes = 0;
  for (const Bucket& b : buckets_) bytes += bytesOf(b);
  return bytes;
}

}  // namespace morvix::msort
