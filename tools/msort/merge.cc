#include "msort/merge.h"

#include <cstring>

namespace morvix::msort {

RecordSource::RecordSource(const Record* records, size_t n, const uint8_t* base, bool reverse,
                           bool countsBeforeLines)
    : records_(records), n_(n), base_(base), reverse_(reverse), counts_(countsBeforeLines) {}

bool RecordSource::next() {
  if (done_ == n_) return false;
  // The lines are scattered over the chunk: fetch a few ahead.
  constexpr size_t kAhead = 16;
  size_t i = reverse_ ? n_ - 1 - done_ : done_;
  if (done_ + kAhead < n_) {
    __builtin_prefetch(base_ + records_[reverse_ ? i - kAhead : i + kAhead].off);
  }
  const Record& r = records_[i];
  ++done_;
  key = r.key;
  line = base_ + r.off;
  size = r.len;
  if (counts_) {
    std::memcpy(&count, line - 8, 8);
  } else {
    count = 1;
  }
  return true;
}

bool FileSource::next() {
  if (!reader_.next()) return false;
  line = reader_.line();
  size = reader_.size();
  count = reader_.count();
  key = lineKey(line, size);
  return true;
}

namespace {

// Loser tree over k sources: node 0 holds the winner, nodes 1..k-1 the
// losers of their matches, leaves k..2k-1 stand for the sources. Sources
// carry their entry's key, so that most matches compare two integers.
class LoserTree {
 public:
  LoserTree(const std::vector<MergeSource*>& sources, bool reverse)
      : sources_(sources), k_(sources.size()), reverse_(reverse), live_(k_), tree_(k_, 0) {
    for (size_t i = 0; i < k_; ++i) load(i, sources_[i]->next());
    if (k_ > 0) tree_[0] = build(1);
  }

  // The source of the next entry, or k when all are exhausted.
  size_t winner() const { return k_ > 0 && live_[tree_[0]] ? tree_[0] : k_; }

  void advance(size_t s) {
    load(s, sources_[s]->next());
    size_t w = s;
    for (size_t node = (s + k_) / 2; node >= 1; node /= 2) {
      if (beats(tree_[node], w)) std::swap(tree_[node], w);
    }
    tree_[0] = w;
  }

 private:
  void load(size_t i, bool live) { live_[i] = live; }

  // True when source a's entry goes out before source b's.
  bool beats(size_t a, size_t b) const {
    if (!live_[a]) return false;
    if (!live_[b]) return true;
    const MergeSource& x = *sources_[a];
    const MergeSource& y = *sources_[b];
    int c = compareKeyed(x.key, x.line, x.size, y.key, y.line, y.size);
    return reverse_ ? c > 0 : c < 0;
  }

  size_t build(size_t node) {
    if (node >= k_) return node - k_;
    size_t left = build(2 * node);
    size_t right = build(2 * node + 1);
    if (beats(right, left)) std::swap(left, right);
    tree_[node] = right;
    return left;
  }

  const std::vector<MergeSource*>& sources_;
  size_t k_;
  bool reverse_;
  std::vector<char> live_;
  std::vector<size_t> tree_;
};

}  // namespace

void mergeSources(const std::vector<MergeSource*>& sources, bool reverse, EntrySink& sink) {
  LoserTree tree(sources, reverse);
  for (;;) {
    size_t w = tree.winner();
    if (w == sources.size()) return;
    const MergeSource& s = *sources[w];
    sink.put(s.line, s.size, s.count);
    tree.advance(w);
  }
}

void writeRecordsAsRun(const SortedRecords& sorted, bool reverse, RunWriter& writer) {
  RecordSource source(sorted, reverse);
  bool have = source.next();
  while (have) {
    const uint8_t* line = source.line;
    size_t size = source.size;
    uint64_t count = source.count;
    while ((have = source.next()) && source.size == size &&
           (size == 0 || std::memcmp(source.line, line, size) == 0)) {
      count += source.count;
    }
    writer.add(line, size, count);
  }
}

}  // namespace morvix::msort
