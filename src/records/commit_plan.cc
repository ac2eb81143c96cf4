#include "records/commit_plan.h"

#include <algorithm>

#include "basis/channels.h"

namespace morvix {
namespace {

constexpr std::size_t kBuffer = static_cast<std::size_t>(kChannelBufferSize);
constexpr std::uint32_t kStride = 8;

}  // namespace

CommitPlan::CommitPlan(std::size_t maxBytes) : mostRecords_(CutBlock::mostRecords(maxBytes)) {
  const std::size_t mostPerChannel = (maxBytes + 2 * mostRecords_) / kBuffer + 1;
  for (auto& r : records_) r.reset(new std::uint32_t[mostPerChannel]);
  starts_.reset(new std::uint32_t[mostRecords_ + 1]);
  order_.reset(new std::uint8_t[kValueCount * mostPerChannel]);
}

void CommitPlan::plan(const CutBlock& b, const std::size_t (&first)[kValueCount]) {
  const std::uint32_t records = b.records;
  std::uint32_t* starts = starts_.get();
  std::fill(starts, starts + records + 1, 0);
  total_ = 0;
  for (std::size_t k = 0; k < kValueCount; ++k) {
    const std::uint32_t* ends = b.ends(k);
    const std::size_t size = b.values(k).size();
    std::uint32_t* out = records_[k].get();
    std::size_t n = 0;
    std::uint32_t r = 0;
    // ends[records - 1] is the size: every byte before it has its record.
    // Eight ends at a time, counted without a branch: a binary search
    // mispredicts at nearly every step, and the records between two
    // write-outs are few where the write-outs are many.
    for (std::size_t at = first[k]; at < size; at += kBuffer) {
      while (r + kStride <= records && ends[r + kStride - 1] <= at) r += kStride;
      if (r + kStride <= records) {
        std::uint32_t before = 0;
        for (std::uint32_t i = 0; i < kStride; ++i) before += ends[r + i] <= at ? 1u : 0u;
        r += before;
      } else {
        while (ends[r] <= at) ++r;
      }
      out[n++] = r;
      ++starts[r + 1];
    }
    count_[k] = n;
    total_ += n;
  }
  // A counting sort by record line; taking the channels in order keeps
  // them in order within a line.
  for (std::uint32_t r = 0; r < records; ++r) starts[r + 1] += starts[r];
  std::uint8_t* order = order_.get();
  for (std::size_t k = 0; k < kValueCount; ++k) {
    const std::uint32_t* in = records_[k].get();
    for (std::size_t j = 0; j < count_[k]; ++j)
      order[starts[in[j]]++] = static_cast<std::uint8_t>(k);
  }
}

}  // namespace morvix
