// Counting by partitions of the lines' hashes, for a mapped file with many
// distinct lines counted on several threads: every thread cuts a slice of the
// input into lines and hands each line to the partition its hash falls in;
// then every thread counts one partition, from all slices, into a table of its
// own. So each distinct line is held and inserted once, not once per thread,
// and each table holds a share of the distinct lines small enough to stay in
// the caches.
#ifndef MORVIX_MSORT_PARTCOUNT_H_
#define MORVIX_MSORT_PARTCOUNT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msort/hashcount.h"

namespace morvix::msort {

// The partition of a line's hash among `parts`: taken from the hash's high
// half, so that the slots of a partition's table (its low bits) stay evenly
// used.
inline size_t partitionOf(uint64_t hash, size_t parts) {
  return static_cast<size_t>(((hash >> 32) * parts) >> 32);
}

// Bytes that a line waiting for its partition takes.
inline constexpr size_t kPartitionedLineBytes = sizeof(LineRef) + sizeof(uint64_t);

// The lines of one round: `parts` slices, each cut into `parts` partitions.
// cut() and count() of different slices, or of different partitions, may run
// on threads at once; a round's cuts all end before its counts begin.
class PartitionedLines {
 public:
  // Each slice's share of each partition has room for `reserve` lines.
  PartitionedLines(size_t parts, size_t reserve);

  size_t parts() const { return parts_; }
  // Cuts buf[pos, end) into lines as splitRuns does (the split goes on from
  // pos, scan and skipLf, and ends where splitRuns ends it) and hands them to
  // their partitions as lines of slice `slice`.
  void cut(size_t slice, const uint8_t* buf, size_t end, bool eof, size_t& pos, size_t& scan,
           bool& skipLf);
  // Counts the lines of partition `part` not counted yet, slice by slice,
  // into `table`. False when the table is full: its place is kept, and a
  // later call (with an emptied table) goes on from there.
  bool count(size_t part, HashCounter& table, const uint8_t* buf);
  // The round is counted: the next one starts empty. The buffers of a
  // slice's share of a partition stay while they take at most their part
  // of `keep` bytes (keep / parts²); lines that came unevenly over the
  // rounds would make each of them as large as in its largest round.
  void clear(uint64_t keep);
  uint64_t memory() const;

 private:
  struct Bucket {
    std::vector<LineRef> lines;
    std::vector<uint64_t> hashes;
  };
  static uint64_t bytesOf(const Bucket& b) {
    return b.lines.capacity() * sizeof(LineRef) + b.hashes.capacity() * sizeof(uint64_t);
  }
  struct Place {
    size_t slice = 0;
    size_t line = 0;
  };

  size_t parts_;
  std::vector<Bucket> buckets_;  // slice * parts_ + partition
  std::vector<Place> counted_;   // of each partition
};

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_PARTCOUNT_H_
