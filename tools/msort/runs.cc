#include "msort/runs.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "msort/io.h"
#include "msort/process.h"
#include "msort/threads.h"

namespace morvix::msort {

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
// Blocks of a run that is read in a merge.
constexpr size_t kMaxBlock = 4 * kMiB;
// Write buffer of a run that is spilled from memory (smaller for budgets
// below 8 MiB, which an address-space limit may leave).
constexpr size_t kRunBlock = kMiB;

class RunSink final : public EntrySink {
 public:
  explicit RunSink(RunWriter& writer) : writer_(writer) {}
  void put(const uint8_t* line, size_t size, uint64_t count) override {
    writer_.add(line, size, count);
  }

 private:
  RunWriter& writer_;
};

}  // namespace

size_t leastMergeBlock(uint64_t budget) {
  return std::clamp<size_t>(static_cast<size_t>(budget / 64), 4 * kKiB, kMiB);
}

size_t mergeFanIn(uint64_t memory, size_t leastBlock, size_t maxOpen) {
  const size_t byMemory = static_cast<size_t>(memory / leastBlock);
  return std::max<size_t>(2, std::min(byMemory, maxOpen));
}

std::vector<size_t> mergePasses(size_t runs, size_t fanIn) {
  std::vector<size_t> passes;
  while (runs > fanIn) {
    const size_t width = std::min(fanIn, runs - fanIn + 1);
    passes.push_back(width);
    runs -= width - 1;
  }
  return passes;
}

RunStore::RunStore(const Options& options, const TempFiles& temps, HeldMemory held)
    : reverse_(options.reverse),
      threads_(options.threads),
      budget_(options.budget),
      temps_(temps),
      held_(std::move(held)) {}

RunStore::~RunStore() {
  for (const Run& run : runs_) {
    if (run.fd >= 0) ::close(run.fd);
  }
}

size_t RunStore::maxOpen() {
  if (maxOpen_ == 0) {
    // Taken when the first run is made; one descriptor stays for the
    // output of a merge.
    const size_t left = descriptorsLeft() + runs_.size();
    maxOpen_ = left > 2 ? left - 1 : 1;
  }
  return maxOpen_;
}

size_t RunStore::writeBlock() const {
  return std::clamp<size_t>(static_cast<size_t>(budget_ / 8), 64 * kKiB, kRunBlock);
}

RunStore::Run& RunStore::newRun() {
  runs_.reserve(runs_.size() + 1);
  runs_.push_back(Run{temps_.create(), 0});
  return runs_.back();
}

void RunStore::spill(const std::vector<SortedRecords>& sorted) {
  if (sorted.empty()) return;
  if (runs_.size() + sorted.size() > maxOpen()) {
    spillMerged(sorted);
  } else {
    spillEach(sorted);
  }
  for (const SortedRecords& s : sorted) outputBytes_ += s.outputBytes;
}

void RunStore::spillEach(const std::vector<SortedRecords>& sorted) {
  // Files are made here, on the main thread (see tempfiles.h); the runs are
  // written in parallel.
  const size_t first = runs_.size();
  for (size_t i = 0; i < sorted.size(); ++i) newRun();
  forEachOnThreads(sorted.size(), threads_, [this, first, &sorted](size_t i) {
    Run& run = runs_[first + i];
    RunWriter writer(run.fd, writeBlock());
    writeRecordsAsRun(sorted[i], reverse_, writer);
    writer.finish();
    run.bytes = writer.bytesWritten();
  });
}

void RunStore::spillMerged(const std::vector<SortedRecords>& sorted) {
  // Too few descriptors for a run each: one run of all.
  limitOpen(1);
  Run& run = newRun();
  RunWriter writer(run.fd, writeBlock());
  if (sorted.size() == 1) {
    writeRecordsAsRun(sorted[0], reverse_, writer);
  } else {
    std::vector<std::unique_ptr<MergeSource>> owned;
    std::vector<MergeSource*> sources;
    for (const SortedRecords& s : sorted) {
      owned.push_back(std::make_unique<RecordSource>(s, reverse_));
      sources.push_back(owned.back().get());
    }
    RunSink sink(writer);
    mergeSources(sources, reverse_, sink);
  }
  writer.finish();
  run.bytes = writer.bytesWritten();
}

void RunStore::makeRoom() { limitOpen(1); }

void RunStore::limitOpen(size_t more) {
  // The runs open and `more` new ones must stay within the descriptors:
  // merged, as many runs at once as memory and descriptors allow, with the
  // memory that the budget leaves now.
  while (runs_.size() + more > maxOpen() && runs_.size() >= 2) {
    const uint64_t memory = budget_ - std::min(budget_, held_());
    mergeSmallest(std::min(runs_.size(), mergeFanIn(memory, leastBlock(), maxOpen())), memory);
  }
}

void RunStore::mergeSmallest(size_t count, uint64_t memory) {
  // The smallest runs: every pass rewrites as few bytes as it can.
  std::stable_sort(runs_.begin(), runs_.end(),
                   [](const Run& a, const Run& b) { return a.bytes < b.bytes; });
  const size_t block =
      std::clamp<size_t>(static_cast<size_t>(memory / (count + 1)), leastBlock(), kMaxBlock);
  std::vector<std::unique_ptr<FileSource>> owned;
  std::vector<MergeSource*> sources;
  owned.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // The source owns the descriptor from here on.
    owned.push_back(std::make_unique<FileSource>(runs_[i].fd, block));
    runs_[i].fd = -1;
    sources.push_back(owned.back().get());
  }
  runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(count));
  Run& run = newRun();
  RunWriter writer(run.fd, block);
  RunSink sink(writer);
  mergeSources(sources, reverse_, sink);
  writer.finish();
  run.bytes = writer.bytesWritten();
}

bool RunStore::fitOneMerge(uint64_t memoryInUse, size_t sources) const {
  if (runs_.empty()) return true;
  // Sources in memory take no descriptor, only the runs' blocks count.
  const uint64_t free = budget_ - std::min(memoryInUse, budget_);
  return runs_.size() + sources <= std::max<uint64_t>(2, free / leastBlock());
}

std::vector<std::unique_ptr<MergeSource>> RunStore::openForMerge(uint64_t memoryInUse) {
  if (!runs_.empty()) {
    const size_t fanIn = mergeFanIn(budget_, leastBlock(), maxOpen());
    for (size_t width : mergePasses(runs_.size(), fanIn)) mergeSmallest(width, budget_);
  }
  std::vector<std::unique_ptr<MergeSource>> sources;
  if (runs_.empty()) return sources;
  const uint64_t free = budget_ - std::min(memoryInUse, budget_);
  const size_t block =
      std::clamp<size_t>(static_cast<size_t>(free / runs_.size()), leastBlock(), kMaxBlock);
  for (Run& run : runs_) {
    auto source = std::make_unique<FileSource>(run.fd, block);
    run.fd = -1;
    sources.push_back(std::move(source));
  }
  runs_.clear();
  return sources;
}

}  // namespace morvix::msort
