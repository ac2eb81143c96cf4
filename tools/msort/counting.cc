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
// A mapped file is counted by several threads (at most this many) only
// from this size on.
constexpr uint64_t kParallelCountInput = 64 * kMiB;
constexpr unsigned kMaxCountThreads = 4;
// Counting is split over threads only for blocks of at least this size.
constexpr size_t kParallelCount = 256 * kKiB;

}  // namespace

Counting::Counting(int in, const Options& options)
    : threads_(options.threads),
      budget_(options.budget),
      countThreads_(options.threads),
      input_(in) {}

bool Counting::sampleMapped(uint64_t start, uint64_t size) {
  if (!input_.map(start, size)) return false;
  // A mapped file is counted on one thread with the whole budget unless it
  // is large: the lookups are cheap next to the pages of the mapping, and
  // helpers cost their start and the merge of their tables (measured: on
  // files of tens of MB one thread is as fast as two and faster than more;
  // on hundreds of MB a few threads gain a little).
  countThreads_ = size >= kParallelCountInput ? std::min(threads_, kMaxCountThreads) : 1;
  limit_ = budget_ / countThreads_;
  table_ = newTable();
  if (!sampleLines(input_.data(), input_.end(), input_.state(), *table_, batch_)) {
    table_.reset();
    batch_.clear();
    input_.release();
    countThreads_ = threads_;
    return false;
  }
  startHelpers();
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
  startHelpers();
}

std::unique_ptr<HashCounter> Counting::newTable() const {
  return std::make_unique<HashCounter>(limit_);
}

void Counting::startHelpers() {
  for (unsigned t = 1; t < countThreads_; ++t) helpers_.push_back(newTable());
  helperBatches_.resize(helpers_.size());
}

bool Counting::countAll(RunStore& runs) {
  const size_t window = std::max(kWindow, kCountBlock * countThreads_);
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
  std::vector<size_t> bounds;
  const size_t slices = planSlices(bounds);
  std::vector<size_t> stops(slices);
  size_t stoppedAt;
  {
    std::vector<std::exception_ptr> errors(slices);
    ThreadGroup group(slices);
    // Helpers count the first slices of the block while this thread counts
    // the rest.
    for (size_t i = 0; i < slices; ++i) {
      group.start([this, i, &bounds, &stops, &errors] {
        try {
          stops[i] = countRange(*helpers_[i], bounds[i], bounds[i + 1], helperBatches_[i]);
        } catch (...) {
          errors[i] = std::current_exception();
        }
      });
    }
    stoppedAt = countRest(runs);
    group.join();
    rethrowFirst(errors);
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

void sortTables(const std::vector<std::unique_ptr<HashCounter>>& tables) {
  forEachOnThreads(tables.size(), tables.size(), [&tables](size_t i) { tables[i]->sort(); });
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
