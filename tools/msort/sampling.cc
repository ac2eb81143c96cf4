#include "msort/sampling.h"

#include <algorithm>

namespace morvix::msort {

namespace {

// Counting pays when at most this share of the sampled lines is distinct.
constexpr double kCountShare = 0.5;

}  // namespace

bool countingPays(size_t distinct, uint64_t lines) {
  return lines > 0 && static_cast<double>(distinct) <= kCountShare * static_cast<double>(lines);
}

bool sampleLines(const uint8_t* data, size_t end, SplitState& state, HashCounter& table,
                 std::vector<LineRef>& batch) {
  uint64_t lines = 0;
  bool refused = false;
  // Once more than this many sampled lines are distinct, and more than the
  // share that counting allows of the lines so far, only a run of equal
  // lines longer than the rest of the sample could still make counting pay:
  // the sample ends there (a file of distinct lines, such as sorted count
  // lines, is hashed half as far). Either way the output is the same.
  const auto most = static_cast<size_t>(kCountShare * static_cast<double>(kSampleLines));
  bool hopeless = false;
  auto flush = [&] {
    if (table.addMany(data, batch.data(), batch.size()) < batch.size()) refused = true;
    batch.clear();
    hopeless = table.distinct() > most && !countingPays(table.distinct(), lines);
    return !refused && !hopeless;
  };
  batch.clear();
  splitRuns(
      data, end, state.eof, state.pos, state.scan, state.skipLf,
      [&](size_t start, size_t size, uint32_t count) {
        if (lines >= kSampleLines) return false;
        batch.push_back(LineRef{static_cast<uint32_t>(start), static_cast<uint32_t>(size), count});
        lines += count;
        return batch.size() < kCountBatch || flush();
      });
  if (!refused && !hopeless && !batch.empty()) flush();
  return !refused && !hopeless && countingPays(table.distinct(), lines);
}

bool countRecords(HashCounter& table, const Record* records, const uint8_t* base, size_t& from,
                  size_t to, std::vector<LineRef>& batch) {
  while (from < to) {
    batch.clear();
    const size_t end = std::min(to, from + kCountBatch);
    for (size_t i = from; i < end; ++i) appendLine(batch, base, records[i].off, records[i].len);
    const size_t done = table.addMany(base, batch.data(), batch.size());
    for (size_t k = 0; k < done; ++k) from += batch[k].count;
    if (done < batch.size()) return false;
  }
  return true;
}

bool sampleRecords(HashCounter& table, const Record* records, size_t n, const uint8_t* base,
                   size_t& counted, std::vector<LineRef>& batch) {
  const size_t sample = std::min(n, kSampleLines);
  counted = 0;
  return countRecords(table, records, base, counted, sample, batch) &&
         countingPays(table.distinct(), sample);
}

}  // namespace morvix::msort
