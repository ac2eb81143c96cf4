// The order in which the commit of a cut block (records/record_blocks.h)
// writes out the channels' 512-byte buffers: every write-out of every
// channel, by the record line it falls in, then by channel. Fast code for
// the reading phase (records/log_reading.h): one pass over each channel's
// line ends and a counting sort by line, on memory only, on any thread.
#ifndef MORVIX_RECORDS_COMMIT_PLAN_H_
#define MORVIX_RECORDS_COMMIT_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "records/cutter.h"
#include "records/record_blocks.h"

namespace morvix {

class CommitPlan {
 public:
  // Room for the plan of any block cut into a CutBlock(maxBytes), so that
  // planning never allocates. Throws std::bad_alloc without room.
  explicit CommitPlan(std::size_t maxBytes);

  // Plans `b`, where channel K (index K - 1) writes out its buffer when the
  // byte first[K - 1] of its value lines comes, and every 512 bytes after it
  // (a channel's buffer is written out when its 513th byte comes).
  void plan(const CutBlock& b, const std::size_t (&first)[kValueCount]);

  // The write-outs of the block, all channels: writeOuts() of them.
  std::size_t writeOuts() const { return total_; }
  // The channel index (0 to 9) of the i-th write-out in the order: by the
  // record line its byte falls in, then by channel; one channel's write-outs
  // in one line in their own order.
  std::size_t channelAt(std::size_t i) const { return order_[i]; }
  // The record line of channel index k's j-th write-out, for j < count(k);
  // ascending in j.
  std::uint32_t record(std::size_t k, std::size_t j) const { return records_[k][j]; }
  std::size_t count(std::size_t k) const { return count_[k]; }

 private:
  std::size_t mostRecords_;
  std::unique_ptr<std::uint32_t[]> records_[kValueCount];
  std::size_t count_[kValueCount] = {};
  std::unique_ptr<std::uint32_t[]> starts_;  // by record line: where its write-outs start
  std::unique_ptr<std::uint8_t[]> order_;
  std::size_t total_ = 0;
};

}  // namespace morvix

#endif  // MORVIX_RECORDS_COMMIT_PLAN_H_
