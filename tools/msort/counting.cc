#include "msort/counting.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "msort/sampling.h"
#include "msort/threads.h"

namespace morvix::msort {

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
// The input block while counting, per thread: it is read again and again
// into the same pages. A window of a mapped file is at least this much per
// thread, so that each thread's slice pays for its start.
constexpr size_t kCountBlock = kMiB;
// A mapped file is counted by several threads only from this size on.
constexpr uint64_t kParallelCountInput = 16 * kMiB;
// A mapped file whose sample has more distinct lines than this is counted
// by partitions of the lines' hashes (partcount.h) when more than
// kMaxCountThreads may count, else by at most kMaxCountThreads, each
// counting its slices into a table of its own: every such table ends up
// holding most of the distinct lines, and the merge of the tables, one
// thread, grows with their number. The partitions' extra pass over the
// lines pays only with more threads. With fewer distinct lines, every
// thread counts its slices.
constexpr size_t kFewDistinct = 4096;
constexpr unsigned kMaxCountThreads = 4;
// A round of counting by partitions takes at most this many bytes a thread
// (fewer under a small budget): its lines in flight take 20 bytes each.
constexpr size_t kRoundSlice = kMiB;
constexpr size_t kLeastRoundSlice = 64 * kKiB;
// The buffers of a round's lines are kept for the next round while they take
// at most this many times the round's bytes (lines of 20 bytes take once,
// lines of 5 bytes 4 times).
constexpr size_t kKeptRoundLines = 8;
// Bytes of a mapped window per counting thread: the threads meet once per
// window, and a slice of this size pays for the meeting and for the mapping's
// set-up.
constexpr size_t kCountSlice = 8 * kMiB;
// Counting is split over threads only for blocks of at least this size.
constexpr size_t kParallelCount = 256 * kKiB;

}  // namespace

Counting::Counting(int in, const Options& options, Crew& crew)
    : threads_(options.threads),
      budget_(options.budget),
      countThreads_(options.threads),
      input_(in),
      crew_(crew) {}

bool Counting::sampleMapped(uint64_t start, uint64_t size) {
  if (!input_.map(start, size)) return false;
  // A small mapped file is counted on one thread with the whole budget: the
  // lookups are cheap next to the pages of the mapping, and helpers cost
  // their start and the merge of their tables.
  countThreads_ = size >= kParallelCountInput ? std::min(threads_, kMaxCountThreads) : 1;
  limit_ = budget_ / countThreads_;
  table_ = newTable();
  const size_t sampleFrom = input_.state().pos;
  if (!sampleLines(input_.data(), input_.end(), input_.state(), *table_, batch_)) {
    table_.reset();
    batch_.clear();
    input_.release();
    countThreads_ = threads_;
    return false;
  }
  if (countThreads_ > 1 && (table_->distinct() <= kFewDistinct || threads_ > kMaxCountThreads)) {
    countThreads_ = threads_;
    limit_ = budget_ / countThreads_;
    table_->setLimit(limit_);
  }
  if (countThreads_ > kMaxCountThreads && table_->distinct() > kFewDistinct) {
    roundSlice_ = std::clamp<size_t>(static_cast<size_t>(budget_ / (64 * countThreads_)),
                                     kLeastRoundSlice, kRoundSlice);
    // The lines of a round are held from the start in room for as many as
    // the sample's lines per byte give, and a little more: grown line by
    // line, the buffers of all threads were allocated, copied and unmapped
    // again while the others ran (each unmapping interrupts every core that
    // runs one of them). A share's room stays below what clear() keeps.
    const uint64_t sampled = input_.state().pos - sampleFrom;
    const uint64_t lines = table_->total();
    const uint64_t shares = uint64_t{countThreads_} * countThreads_;
    const uint64_t kept = kKeptRoundLines * roundSlice_ * countThreads_ / shares;
    uint64_t perShare = 0;
    if (sampled > 0) {
      perShare = roundSlice_ * lines / sampled / countThreads_;
      perShare = std::min<uint64_t>(perShare + perShare / 8 + 16, kept / kPartitionedLineBytes);
    }
    parts_ = std::make_unique<PartitionedLines>(countThreads_, static_cast<size_t>(perShare));
  }
  makeHelperTables();
  return true;
}

bool Counting::countChunk(const Chunk& chunk, RunStore& runs) {
  const size_t n = chunk.count();
  if (n == 0) return false;
  // While the chunk is there, a table gets what the chunk leaves of the
  // budget, but at least a quarter; shareBudget() gives it the rest.
  limit_ = std::max(budget_ - std::min<uint64_t>(budget_, chunk.cap), budget_ / 4) / countThreads_;
  table_ = newTable();
  size_t at = 0;
  if (!sampleRecords(*table_, chunk.records(), n, chunk.buf, at, batch_)) {
    table_.reset();
    batch_.clear();
    return false;
  }
  while (!countRecords(*table_, chunk.records(), chunk.buf, at, n, batch_)) {
    spillFull(table_, runs, false);
  }
  batch_.clear();
  return true;
}

void Counting::startReading(const Unsplit& from) {
  // A quarter of the budget, at most a block per thread.
  input_.read(
      from, std::clamp<size_t>(static_cast<size_t>(budget_ / 4), 4 * kKiB, kCountBlock * threads_));
}

void Counting::shareBudget() {
  limit_ = budget_ / countThreads_;
  table_->setLimit(limit_);
  makeHelperTables();
}

size_t Counting::mappedWindow() const {
  if (countThreads_ == 1) return kWindow;
  // Under an address-space limit the budget is small, and so is the window:
  // its pages come on top of the tables' share. Counted by partitions, a
  // window is two rounds: the threads meet at every round anyway, and the
  // pages mapped stay few.
  const uint64_t most = std::max<uint64_t>(kWindow, budget_ / 8);
  const size_t slice = parts_ ? 2 * roundSlice_ : kCountSlice;
  return static_cast<size_t>(std::min<uint64_t>(slice * countThreads_, most));
}

std::unique_ptr<HashCounter> Counting::newTable() const {
  return std::make_unique<HashCounter>(limit_);
}

void Counting::makeHelperTables() {
  for (unsigned t = 1; t < countThreads_; ++t) helpers_.push_back(newTable());
  helperBatches_.resize(helpers_.size());
}

bool Counting::countAll(RunStore& runs) {
  const size_t window = mappedWindow();
  for (;;) {
    if (!countBlock(runs)) break;
    if (!input_.next(window)) {
      input_.release();
      return true;
    }
  }
  // The helpers' tables go out as runs and give their memory to the chunks
  // that sort the rest.
  for (auto& table : helpers_) {
    if (table->distinct() == 0) continue;
    spillTable(*table, runs);
    table.reset();
    runs.makeRoom();
  }
  helpers_.clear();
  return false;
}

bool Counting::countBlock(RunStore& runs) {
  if (parts_) return countRounds(runs);
  std::vector<size_t> bounds;
  const size_t slices = planSlices(bounds);
  std::vector<size_t> stops(slices);
  // Helpers count the first slices of the block while this thread counts
  // the rest.
  auto slice = [this, &bounds, &stops](size_t i) {
    stops[i] = countRange(*helpers_[i], bounds[i], bounds[i + 1], helperBatches_[i]);
  };
  size_t stoppedAt;
  if (slices == 0) {
    stoppedAt = countRest(runs);
  } else {
    crew_.begin(slices, slice);
    try {
      stoppedAt = countRest(runs);
    } catch (...) {
      crew_.abandon();
      throw;
    }
    crew_.finish();
  }
  finishSlices(bounds, stops, runs);
  if (stoppedAt == SIZE_MAX) return true;
  // Counting stopped paying: the lines not counted go to sorting.
  SplitState& st = input_.state();
  st.pos = st.scan = batch_[stoppedAt].start;
  st.skipLf = false;
  batch_.clear();
  return false;
}

size_t Counting::planSlices(std::vector<size_t>& bounds) {
  SplitState& st = input_.state();
  const uint8_t* buf = input_.data();
  const size_t end = input_.end();
  bounds.clear();
  // (Small budgets give small blocks; they are split all the same.)
  const size_t least = std::min(kParallelCount, input_.blockSize() / 4);
  if (helpers_.empty() || end - st.pos < least) return 0;
  if (st.skipLf) {
    if (buf[st.pos] == '\n') ++st.pos;
    st.skipLf = false;
  }
  // Slices end right after a line end; the main thread keeps the rest, with
  // the partial last line.
  const size_t parts = helpers_.size() + 1;
  const size_t length = end - st.pos;
  bounds.push_back(st.pos);
  for (size_t t = 1; t < parts; ++t) {
    size_t guess = std::max(st.pos + length / parts * t, bounds.back());
    const void* cr = std::memchr(buf + guess, '\r', end - guess);
    if (cr == nullptr) break;
    size_t next = static_cast<size_t>(static_cast<const uint8_t*>(cr) - buf) + 1;
    if (next == end) break;  // whether an LF follows is not known yet
    if (buf[next] == '\n') ++next;
    bounds.push_back(next);
  }
  st.pos = bounds.back();
  st.scan = std::max(st.scan, st.pos);
  return bounds.size() - 1;
}

// Counts the block round by round: the threads cut their slices of the
// round into partitions, then each counts a partition into its table. A
// table that fills up is spilled here (temporary files are made on this
// thread) and goes on counting its partition. Counting stops paying, as
// below, only at the end of a round, so that the lines before the stop are
// all counted and those after none.
bool Counting::countRounds(RunStore& runs) {
  SplitState& st = input_.state();
  const uint8_t* buf = input_.data();
  const size_t end = input_.end();
  const size_t parts = parts_->parts();
  std::vector<size_t> bounds;
  std::vector<char> full(parts);
  for (;;) {
    const size_t roundEnd = planRound(bounds);
    const bool last = roundEnd == end;
    const size_t slices = bounds.size() - 1;
    crew_.run(slices, [&](size_t i) {
      if (last && i + 1 == slices) {
        // The partial last line stays for the next block.
        parts_->cut(i, buf, end, st.eof, st.pos, st.scan, st.skipLf);
        return;
      }
      size_t pos = bounds[i];
      size_t scan = pos;
      bool skipLf = false;
      parts_->cut(i, buf, bounds[i + 1], true, pos, scan, skipLf);
    });
    crew_.run(parts, [&](size_t p) { full[p] = !parts_->count(p, *tableOf(p), buf); });
    bool stop = false;
    for (size_t p = 0; p < parts; ++p) {
      if (!full[p]) continue;
      do {
        stop |= tableOf(p)->total() < 2 * tableOf(p)->distinct();
        spillFull(tableOf(p), runs, false);
      } while (!parts_->count(p, *tableOf(p), buf));
    }
    parts_->clear(kKeptRoundLines * roundSlice_ * parts);
    if (!last) {
      st.pos = st.scan = roundEnd;
      st.skipLf = false;
    }
    if (stop) {
      // The lines from here on go to sorting; the helpers' tables are
      // spilled by countAll().
      if (table_->distinct() > 0) spillTable(*table_, runs);
      table_.reset();
      runs.makeRoom();
      return false;
    }
    if (last) return true;
  }
}

// The next round from state().pos on: bounds gets the starts of its slices
// and its end, each after a line end, except at the end of the block, where
// the last slice ends with the block's partial last line. Returns the round's
// end.
size_t Counting::planRound(std::vector<size_t>& bounds) {
  SplitState& st = input_.state();
  const uint8_t* buf = input_.data();
  const size_t end = input_.end();
  const size_t parts = parts_->parts();
  if (st.skipLf && st.pos < end) {
    if (buf[st.pos] == '\n') ++st.pos;
    st.skipLf = false;
    st.scan = std::max(st.scan, st.pos);
  }
  auto lineEndFrom = [&](size_t from, size_t to) {
    const void* cr = std::memchr(buf + from, '\r', to - from);
    if (cr == nullptr) return to;
    size_t next = static_cast<size_t>(static_cast<const uint8_t*>(cr) - buf) + 1;
    // At the block's end, whether an LF follows is not known yet.
    if (next < to && buf[next] == '\n') ++next;
    return next < to ? next : to;
  };
  const size_t most = roundSlice_ * parts;
  const size_t roundEnd = end - st.pos > most ? lineEndFrom(st.pos + most, end) : end;
  bounds.assign(1, st.pos);
  const size_t length = roundEnd - st.pos;
  if (length >= kParallelCount) {
    for (size_t t = 1; t < parts; ++t) {
      const size_t next =
          lineEndFrom(std::max(st.pos + length / parts * t, bounds.back()), roundEnd);
      if (next == roundEnd) break;
      bounds.push_back(next);
    }
  }
  bounds.push_back(roundEnd);
  if (roundEnd == end) {
    st.pos = bounds[bounds.size() - 2];
    st.scan = std::max(st.scan, st.pos);
  }
  return roundEnd;
}

std::unique_ptr<HashCounter>& Counting::tableOf(size_t part) {
  return part < helpers_.size() ? helpers_[part] : table_;
}

size_t Counting::countRange(HashCounter& table, size_t from, size_t to,
                            std::vector<LineRef>& batch) const {
  const uint8_t* buf = input_.data();
  size_t pos = from;
  size_t scan = from;
  bool skipLf = false;
  size_t stopped = to;
  batch.clear();
  auto flush = [&]() {
    size_t done = table.addMany(buf, batch.data(), batch.size());
    if (done < batch.size()) stopped = batch[done].start;
    batch.clear();
    return stopped == to;
  };
  splitRuns(buf, to, true, pos, scan, skipLf, [&](size_t start, size_t size, uint32_t count) {
    batch.push_back(LineRef{static_cast<uint32_t>(start), static_cast<uint32_t>(size), count});
    return batch.size() < kCountBatch || flush();
  });
  if (stopped == to && !batch.empty()) flush();
  return stopped;
}

size_t Counting::countRest(RunStore& runs) {
  SplitState& st = input_.state();
  size_t stoppedAt = SIZE_MAX;
  batch_.clear();
  splitRuns(
      input_.data(), input_.end(), st.eof, st.pos, st.scan, st.skipLf,
      [this, &stoppedAt, &runs](size_t start, size_t size, uint32_t count) {
        batch_.push_back(LineRef{static_cast<uint32_t>(start), static_cast<uint32_t>(size), count});
        if (batch_.size() < kCountBatch) return true;
        stoppedAt = countBatch(runs);
        return stoppedAt == SIZE_MAX;
      });
  if (stoppedAt == SIZE_MAX) stoppedAt = countBatch(runs);
  return stoppedAt;
}

// Counts batch_ into the main table, spilling it when full. Returns
// SIZE_MAX, or the entry of batch_ at which counting stopped paying.
size_t Counting::countBatch(RunStore& runs) {
  size_t done = 0;
  while (done < batch_.size()) {
    done += table_->addMany(input_.data(), batch_.data() + done, batch_.size() - done);
    if (done == batch_.size()) break;
    if (spillFull(table_, runs, true)) return done;
  }
  batch_.clear();
  return SIZE_MAX;
}

void Counting::finishSlices(const std::vector<size_t>& bounds, std::vector<size_t>& stops,
                            RunStore& runs) {
  // A helper whose table filled up: spill it here (temporary files are made
  // on this thread) and count the rest of its slice.
  for (size_t i = 0; i < stops.size(); ++i) {
    while (stops[i] != bounds[i + 1]) {
      spillFull(helpers_[i], runs, false);
      stops[i] = countRange(*helpers_[i], stops[i], bounds[i + 1], helperBatches_[i]);
    }
  }
}

// Writes a full table as a run and starts a new one; true, with no table
// left, when the table shows that counting stops paying (fewer than two
// occurrences per line) and `mayStop`.
bool Counting::spillFull(std::unique_ptr<HashCounter>& table, RunStore& runs, bool mayStop) {
  spillTable(*table, runs);
  const bool stop = mayStop && table->total() < 2 * table->distinct();
  table = stop ? nullptr : newTable();
  runs.makeRoom();
  return stop;
}

uint64_t Counting::memoryHeld() const {
  uint64_t held = input_.memory();
  if (table_) held += table_->memoryUse();
  // The helpers' tables may be counting on their threads now: taken at
  // their limits.
  held += helpers_.size() * limit_;
  if (parts_) held += parts_->memory();
  return held;
}

std::vector<std::unique_ptr<HashCounter>> Counting::takeTables() {
  std::vector<std::unique_ptr<HashCounter>> tables;
  if (table_) tables.push_back(std::move(table_));
  for (auto& table : helpers_) tables.push_back(std::move(table));
  helpers_.clear();
  std::erase_if(tables, [](const std::unique_ptr<HashCounter>& t) { return t->distinct() == 0; });
  return tables;
}

SortedRecords sortedRecords(const HashCounter& table) {
  const std::vector<Record>& records = table.records();
  return {records.data(), records.size(), table.base(), true, table.outputBytes()};
}

void spillTable(HashCounter& table, RunStore& runs) {
  table.sort();
  runs.spill({sortedRecords(table)});
}

void sortTables(const std::vector<std::unique_ptr<HashCounter>>& tables, Crew& crew) {
  crew.run(tables.size(), [&tables](size_t i) { tables[i]->sort(); });
}

uint64_t outputBytesOf(const std::vector<std::unique_ptr<HashCounter>>& tables) {
  uint64_t bytes = 0;
  for (const auto& table : tables) bytes += table->outputBytes();
  return bytes;
}

uint64_t memoryOf(const std::vector<std::unique_ptr<HashCounter>>& tables) {
  uint64_t bytes = 0;
  for (const auto& table : tables) bytes += table->memoryUse();
  return bytes;
}

}  // namespace morvix::msort
