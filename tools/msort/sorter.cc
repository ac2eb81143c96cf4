#include "msort/sorter.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "msort/failure.h"
#include "msort/lines.h"
#include "msort/process.h"

namespace morvix::msort {

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
// Offsets in records are 32 bits wide.
constexpr size_t kMaxChunk = 1024 * kMiB;
constexpr size_t kMaxLine = UINT32_MAX;
// Lines looked at before choosing between sorting and counting.
constexpr size_t kSampleLines = 64 * 1024;
// Counting pays when at most this share of the sampled lines is distinct.
constexpr double kCountShare = 0.5;
// Reads while sampling.
constexpr size_t kSampleBlock = 256 * kKiB;
// The input block while counting, per thread: it is read again and again
// into the same pages.
constexpr size_t kCountBlock = kMiB;
constexpr size_t kMaxBlock = 4 * kMiB;
// A regular file that is counted is mapped in windows of this size, or of
// kCountBlock per thread when that is more (so that each thread's slice of a
// window pays for its start).
constexpr size_t kWindow = 4 * kMiB;
// A mapped file is counted by several threads (at most this many) only
// from this size on.
constexpr uint64_t kParallelCountInput = 64 * kMiB;
constexpr unsigned kMaxCountThreads = 4;
// The read buffer for what follows the mapped bytes (usually nothing).
constexpr size_t kAfterMapBlock = 64 * kKiB;
// Write buffer of a run that is spilled from memory (smaller for budgets
// below 8 MiB, which an address-space limit may leave).
constexpr size_t kRunBlock = kMiB;
constexpr size_t kHugeFrom = 4 * kMiB;
constexpr unsigned kMaxParts = 4;

size_t roundUp16(uint64_t n) { return static_cast<size_t>((n + 15) & ~uint64_t{15}); }

// Starts a thread that never takes the cleanup signals (see tempfiles.h).
// When the system refuses a thread (no memory for its stack), f runs here
// and now, and the thread returned is not joinable: every caller waits for
// its threads' work in any case, so the work is only done in another order.
template <class F>
std::thread startThread(const F& f) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread t;
  bool started = true;
  try {
    t = std::thread(f);
  } catch (const std::system_error&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) f();
  return t;
}

void joinAll(std::vector<std::thread>& threads) {
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

// Moves the split position to 0 after the bytes before it were dropped.
void rebase(size_t& pos, size_t& scan) {
  scan = scan > pos ? scan - pos : 0;
  pos = 0;
}

class OutputSink final : public EntrySink {
 public:
  explicit OutputSink(OutputWriter& writer) : writer_(writer) {}
  void put(const uint8_t* line, size_t size, uint64_t count) override {
    writer_.put(line, size, count);
  }

 private:
  OutputWriter& writer_;
};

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

Sorter::Sorter(const Options& options, const TempFiles& temps)
    : options_(options), countThreads_(options.threads), temps_(temps) {}

Sorter::~Sorter() {
  for (auto& chunk : chunks_) {
    if (chunk->worker.joinable()) chunk->worker.join();
  }
  for (const Run& run : runs_) ::close(run.fd);
}

void Sorter::planChunks(int in) {
  struct stat st;
  if (retryOnEintr([&] { return ::fstat(in, &st); }) == 0 && S_ISREG(st.st_mode)) {
    off_t at = retryOnEintr([&] { return ::lseek(in, 0, SEEK_CUR); });
    if (at >= 0 && at <= st.st_size) {
      inputStart_ = static_cast<uint64_t>(at);
      inputSize_ = static_cast<uint64_t>(st.st_size - at);
    }
  }
  const uint64_t budget = options_.budget;
  const unsigned threads = options_.threads;
  uint64_t cap;
  // Records cost 16 bytes per line; half the input size again is room for
  // lines of about 32 bytes.
  const uint64_t need = inputSize_ + inputSize_ / 2 + 64 * kKiB;
  if (inputSize_ > 0 && need <= budget) {
    // Fits: one chunk per thread, sorted at once; beyond four chunks the
    // deeper merge (one thread) costs more than the parallel sort saves.
    unsigned parts = inputSize_ < 4 * kMiB ? 1 : std::min(threads, kMaxParts);
    cap = need / parts + 64 * kKiB;
  } else {
    // Does not fit, or size unknown: chunks small enough that some sort or
    // spill while the next one fills.
    cap = budget / (threads == 1 ? 1 : threads + 1);
  }
  cap = std::min<uint64_t>(cap, kMaxChunk);
  cap = std::max<uint64_t>(cap, std::min<uint64_t>(budget, 64 * kKiB));
  chunkCap_ = roundUp16(cap);
}

std::unique_ptr<Sorter::Chunk> Sorter::newChunk(size_t cap) {
  cap = roundUp16(cap);
  if (cap != chunkCap_ || spare_.empty()) {
    if (chunkMemory_ > 0 && chunkMemory_ + cap > options_.budget) spillChunks();
  }
  auto chunk = std::make_unique<Chunk>();
  if (cap == chunkCap_ && !spare_.empty()) {
    // A buffer of an earlier chunk: its pages are there already.
    chunk->storage = std::move(spare_.back());
    spare_.pop_back();
  } else {
    dropSpares();
    chunk->storage = mapChunk(cap);
    chunkMemory_ += cap;
  }
  chunk->buf = chunk->storage.data();
  chunk->cap = cap;
  chunk->recLow = cap;
  return chunk;
}

BigBuffer Sorter::mapChunk(size_t cap) {
  try {
    return BigBuffer(cap, Pages::kHugeLater);
  } catch (const std::bad_alloc&) {
    // The system gives less than the budget promised (an address-space
    // limit with more mapped than foreseen): the sorted chunks go out as
    // runs and give their memory back.
    if (chunks_.empty()) throw;
  }
  spillChunks();
  dropSpares();
  return BigBuffer(cap, Pages::kHugeLater);
}

void Sorter::dropSpares() {
  for (BigBuffer& b : spare_) chunkMemory_ -= roundUp16(b.size());
  spare_.clear();
}

void Sorter::growChunk(Chunk& chunk) {
  // One line longer than the chunk: the budget cannot hold it, so the chunk
  // grows beyond it.
  // It holds no records yet, only the bytes at its front, which grow()
  // keeps.
  if (chunk.cap >= kMaxLine) throw SortError(kExitNoMemory, "Zeile zu lang (ueber 4 GiB)");
  size_t cap = roundUp16(std::min<uint64_t>(uint64_t{chunk.cap} * 2, kMaxLine + 16));
  if (!chunk.storage.grow(cap)) {
    if (chunks_.empty()) throw std::bad_alloc();
    spillChunks();
    dropSpares();
    if (!chunk.storage.grow(cap)) throw std::bad_alloc();
  }
  chunkMemory_ += cap - chunk.cap;
  chunk.buf = chunk.storage.data();
  chunk.cap = cap;
  chunk.recLow = cap;
}

void Sorter::releaseChunk(Chunk& chunk, bool keep) {
  if (keep && chunk.cap == chunkCap_) {
    spare_.push_back(std::move(chunk.storage));
  } else {
    chunkMemory_ -= chunk.cap;
  }
  chunk.storage = BigBuffer();
  chunk.buf = nullptr;
  chunk.cap = chunk.dataEnd = chunk.recLow = 0;
  chunk.outputBytes = 0;
}

size_t Sorter::readRoom(const Chunk& chunk) const {
  size_t free = chunk.recLow - chunk.dataEnd;
  // Leave room for the records of the bytes read.
  uint64_t perLine = splitLines_ > 0 ? splitBytes_ / splitLines_ + 1 : 32;
  uint64_t room = free * perLine / (perLine + sizeof(Record));
  // While sampling, reads stay small: when the input is counted, the
  // chunk's pages are never needed.
  size_t block = mode_ == Mode::kSample ? kSampleBlock : kReadBlock;
  return static_cast<size_t>(std::min<uint64_t>(room, block));
}

void Sorter::run(int in, int out) {
  in_ = in;
  planChunks(in);
  if (inputSize_ > 0 && !sampleMapped()) mode_ = Mode::kSort;
  if (mode_ != Mode::kCount) current_ = newChunk(chunkCap_);
  while (mode_ != Mode::kDone) {
    if (mode_ == Mode::kCount) {
      countLoop(in);
    } else {
      sortLoop(in);
    }
  }
  writeOutput(out);
}

void Sorter::sortLoop(int) {
  ReadState& st = state_;
  for (;;) {
    Chunk& c = *current_;
    bool fits = splitLines(c.buf, c.dataEnd, st.eof, st.pos, st.scan, st.skipLf,
                           [&c, this](size_t start, size_t size) {
                             if (c.recLow < c.dataEnd + sizeof(Record)) return false;
                             if (size > kMaxLine) {
                               throw SortError(kExitNoMemory, "Zeile zu lang (ueber 4 GiB)");
                             }
                             c.recLow -= sizeof(Record);
                             *c.records() = Record{lineKey(c.buf + start, size),
                                                   static_cast<uint32_t>(start),
                                                   static_cast<uint32_t>(size)};
                             splitBytes_ += size + 2;
                             c.outputBytes += size + 2;
                             ++splitLines_;
                             return true;
                           });
    size_t room = readRoom(c);
    size_t minRead = std::max<size_t>(1, std::min<size_t>(64 * kKiB, c.cap / 16));
    bool full = !fits || room < minRead;
    if (mode_ == Mode::kSample && (c.count() >= kSampleLines || st.eof || full)) {
      if (chooseCounting(c)) {
        startCounting(std::move(current_));
        return;
      }
      mode_ = Mode::kSort;
    }
    if (st.eof && st.pos == c.dataEnd) {
      finishChunk(std::move(current_), true);
      mode_ = Mode::kDone;
      return;
    }
    if (full) {
      if (c.count() == 0) {
        growChunk(c);
        continue;
      }
      carry_.assign(c.buf + st.pos, c.buf + c.dataEnd);
      rebase(st.pos, st.scan);
      finishChunk(std::move(current_));
      current_ = newChunk(std::max<size_t>(chunkCap_, carry_.size() * 2));
      if (!carry_.empty()) std::memcpy(current_->buf, carry_.data(), carry_.size());
      current_->dataEnd = carry_.size();
      continue;
    }
    if (st.eof) continue;  // only a full chunk stops the split at the end
    size_t got = readSome(in_, c.buf + c.dataEnd, room, "Eingabe");
    bytesRead_ += got;
    if (got == 0) {
      st.eof = true;
    } else {
      c.dataEnd += got;
      // Past a few MiB the input is no longer small: huge pages save a TLB
      // miss on most visits of a line.
      if (c.dataEnd >= kHugeFrom && c.dataEnd - got < kHugeFrom) c.storage.adviseHuge();
    }
  }
}

// Lines (or runs of equal lines) handed to the counter at once, so that it
// can fetch ahead.
constexpr size_t kBatch = 256;

bool Sorter::mapWindow(uint64_t at, size_t size) {
  if (!window_.map(in_, at, size)) return false;
  windowAt_ = at;
  countData_ = window_.data();
  countEnd_ = size;
  mapped_ = true;
  return true;
}

bool Sorter::sampleMapped() {
  // A regular file is sampled in a mapping of its start: when it is to be
  // sorted, nothing was read or allocated for the sample; when it is to be
  // counted, counting goes on in the mapping.
  mapEnd_ = inputStart_ + inputSize_;
  if (!mapWindow(inputStart_, static_cast<size_t>(std::min<uint64_t>(inputSize_, kWindow)))) {
    return false;
  }
  // A mapped file is counted on one thread with the whole budget unless it
  // is large: the lookups are cheap next to the pages of the mapping, and
  // helpers cost their start and the merge of their tables (measured: on
  // files of tens of MB one thread is as fast as two and faster than more;
  // on hundreds of MB a few threads gain a little).
  countThreads_ =
      inputSize_ >= kParallelCountInput ? std::min(options_.threads, kMaxCountThreads) : 1;
  counter_ = newCounter();
  ReadState& st = state_;
  uint64_t lines = 0;
  bool refused = false;
  auto flush = [&] {
    if (counter_->addMany(countData_, batch_.data(), batch_.size()) < batch_.size()) {
      refused = true;
    }
    batch_.clear();
    return !refused;
  };
  batch_.clear();
  splitRuns(countData_, countEnd_, st.eof, st.pos, st.scan, st.skipLf,
            [&](size_t start, size_t size, uint32_t count) {
              if (lines >= kSampleLines) return false;
              batch_.push_back(LineRef{static_cast<uint32_t>(start),
                                       static_cast<uint32_t>(size), count});
              lines += count;
              return batch_.size() < kBatch || flush();
            });
  if (!refused && !batch_.empty()) flush();
  if (refused || lines == 0 ||
      static_cast<double>(counter_->distinct()) > kCountShare * static_cast<double>(lines)) {
    // Sorting reads the input from its start, as if nothing had happened.
    counter_.reset();
    batch_.clear();
    window_ = FileMap();
    countData_ = nullptr;
    countEnd_ = 0;
    mapped_ = false;
    state_ = ReadState{};
    countThreads_ = options_.threads;
    return false;
  }
  for (unsigned t = 1; t < countThreads_; ++t) helperCounters_.push_back(newCounter());
  mode_ = Mode::kCount;
  return true;
}

void Sorter::nextWindow() {
  ReadState& st = state_;
  const uint64_t at = windowAt_ + st.pos;
  const uint64_t left = mapEnd_ - at;
  // A line longer than the window makes the next window larger.
  size_t size = st.pos == 0 ? countEnd_ * 2 : std::max(kWindow, kCountBlock * countThreads_);
  if (size > kMaxLine / 2 && size > left) {
    throw SortError(kExitNoMemory, "Zeile zu lang (ueber 2 GiB)");
  }
  size = static_cast<size_t>(std::min<uint64_t>(size, left));
  rebase(st.pos, st.scan);
  if (!mapWindow(at, size)) {
    int error = errno;
    if (error == ENOMEM) throw std::bad_alloc();
    raiseSystemError(readFailureStatus(error), "Lesefehler (Eingabe)", error);
  }
}

bool Sorter::chooseCounting(Chunk& chunk) {
  size_t n = chunk.count();
  if (n == 0) return false;
  counter_ = newCounter();
  const Record* records = chunk.records();
  size_t sample = std::min(n, kSampleLines);
  // Counts records [from, to) in batches; false when the table is full at a
  // line not counted yet, with `from` at that line.
  auto countRecords = [&](size_t& from, size_t to) {
    while (from < to) {
      batch_.clear();
      size_t end = std::min(to, from + kBatch);
      for (size_t i = from; i < end; ++i) {
        appendLine(batch_, chunk.buf, records[i].off, records[i].len);
      }
      size_t done = counter_->addMany(chunk.buf, batch_.data(), batch_.size());
      for (size_t k = 0; k < done; ++k) from += batch_[k].count;
      if (done < batch_.size()) return false;
    }
    return true;
  };
  size_t at = 0;
  if (!countRecords(at, sample) ||
      static_cast<double>(counter_->distinct()) > kCountShare * static_cast<double>(sample)) {
    counter_.reset();
    batch_.clear();
    return false;
  }
  while (!countRecords(at, n)) spillCounter(counter_, false);
  batch_.clear();
  return true;
}

std::unique_ptr<HashCounter> Sorter::newCounter() const {
  return std::make_unique<HashCounter>(counterLimit());
}

uint64_t Sorter::counterLimit() const {
  // Each thread counts into a table of its own; they share the budget. A
  // table made while the sample's chunk is still there (it counts the
  // chunk's lines) gets what the chunk leaves, but at least a quarter:
  // startCounting() gives it the rest once the chunk is gone.
  const uint64_t budget = options_.budget;
  const uint64_t free = std::max(budget - std::min(budget, chunkMemory_), budget / 4);
  return free / countThreads_;
}

void Sorter::startCounting(std::unique_ptr<Chunk> chunk) {
  // The chunk's unsplit tail starts the counting input buffer; the chunk
  // itself is no longer needed.
  size_t size = std::clamp<size_t>(static_cast<size_t>(options_.budget / 4), 4 * kKiB,
                                   kCountBlock * options_.threads);
  size_t tail = chunk->dataEnd - state_.pos;
  if (inputSize_ > 0) {
    // A known input size bounds the buffer: a small input needs no block
    // of the full size (the slack keeps a buffer that holds all of it from
    // looking full).
    uint64_t left = inputSize_ > bytesRead_ ? inputSize_ - bytesRead_ : 0;
    size = static_cast<size_t>(std::min<uint64_t>(size, tail + left + 4 * kKiB));
  }
  countInput_.assign(std::max(size, tail * 2), 0);
  if (tail > 0) std::memcpy(countInput_.data(), chunk->buf + state_.pos, tail);
  countData_ = countInput_.data();
  countEnd_ = tail;
  rebase(state_.pos, state_.scan);
  releaseChunk(*chunk, false);
  dropSpares();
  counter_->setLimit(counterLimit());
  for (unsigned t = 1; t < options_.threads; ++t) helperCounters_.push_back(newCounter());
  mode_ = Mode::kCount;
}

size_t Sorter::countBatch() {
  size_t done = 0;
  while (done < batch_.size()) {
    done += counter_->addMany(countData_, batch_.data() + done, batch_.size() - done);
    if (done == batch_.size()) break;
    spillCounter(counter_, true);
    if (mode_ != Mode::kCount) return done;
  }
  batch_.clear();
  return SIZE_MAX;
}

// Counting is split over threads only for blocks of at least this size.
constexpr size_t kParallelCount = 256 * kKiB;

size_t Sorter::planSlices(std::vector<size_t>& bounds) {
  ReadState& st = state_;
  bounds.clear();
  const uint8_t* buf = countData_;
  // (Small budgets give small blocks; they are split all the same.)
  const size_t least = std::min(kParallelCount, (mapped_ ? kWindow : countInput_.size()) / 4);
  if (helperCounters_.empty() || countEnd_ - st.pos < least) return 0;
  if (st.skipLf) {
    if (buf[st.pos] == '\n') ++st.pos;
    st.skipLf = false;
  }
  // Slices end right after a line end; the main thread keeps the rest,
  // with the partial last line.
  const size_t parts = helperCounters_.size() + 1;
  const size_t length = countEnd_ - st.pos;
  bounds.push_back(st.pos);
  for (size_t t = 1; t < parts; ++t) {
    size_t guess = std::max(st.pos + length / parts * t, bounds.back());
    const void* cr = std::memchr(buf + guess, '\r', countEnd_ - guess);
    if (cr == nullptr) break;
    size_t next = static_cast<size_t>(static_cast<const uint8_t*>(cr) - buf) + 1;
    if (next == countEnd_) break;  // whether an LF follows is not known yet
    if (buf[next] == '\n') ++next;
    bounds.push_back(next);
  }
  st.pos = bounds.back();
  st.scan = std::max(st.scan, st.pos);
  return bounds.size() - 1;
}

size_t Sorter::countRange(HashCounter& counter, size_t from, size_t to,
                          std::vector<LineRef>& batch) {
  const uint8_t* buf = countData_;
  size_t pos = from;
  size_t scan = from;
  bool skipLf = false;
  size_t stopped = to;
  batch.clear();
  auto flush = [&]() {
    size_t done = counter.addMany(buf, batch.data(), batch.size());
    if (done < batch.size()) stopped = batch[done].start;
    batch.clear();
    return stopped == to;
  };
  splitRuns(buf, to, true, pos, scan, skipLf, [&](size_t start, size_t size, uint32_t count) {
    batch.push_back(LineRef{static_cast<uint32_t>(start), static_cast<uint32_t>(size), count});
    return batch.size() < kBatch || flush();
  });
  if (stopped == to && !batch.empty()) flush();
  return stopped;
}

void Sorter::countLoop(int) {
  ReadState& st = state_;
  std::vector<size_t> bounds;
  std::vector<std::vector<LineRef>> batches(helperCounters_.size());
  for (;;) {
    // Helpers count the first slices of the block while this thread counts
    // the rest.
    size_t slices = planSlices(bounds);
    std::vector<size_t> stops(slices);
    std::vector<std::exception_ptr> errors(slices);
    std::vector<std::thread> helpers;
    struct Joiner {
      std::vector<std::thread>& threads;
      ~Joiner() {
        for (std::thread& t : threads) {
          if (t.joinable()) t.join();
        }
      }
    } joiner{helpers};
    for (size_t i = 0; i < slices; ++i) {
      helpers.push_back(startThread([this, i, &bounds, &stops, &errors, &batches] {
        try {
          stops[i] = countRange(*helperCounters_[i], bounds[i], bounds[i + 1], batches[i]);
        } catch (...) {
          errors[i] = std::current_exception();
        }
      }));
    }
    size_t stoppedAt = SIZE_MAX;
    batch_.clear();
    splitRuns(countData_, countEnd_, st.eof, st.pos, st.scan, st.skipLf,
              [this, &stoppedAt](size_t start, size_t size, uint32_t count) {
                batch_.push_back(LineRef{static_cast<uint32_t>(start),
                                         static_cast<uint32_t>(size), count});
                if (batch_.size() < kBatch) return true;
                stoppedAt = countBatch();
                return stoppedAt == SIZE_MAX;
              });
    if (stoppedAt == SIZE_MAX) stoppedAt = countBatch();
    joinAll(helpers);
    for (std::exception_ptr& e : errors) {
      if (e) std::rethrow_exception(e);
    }
    // A helper whose table filled up: spill it here (temporary files are
    // made on this thread) and count the rest of its slice.
    for (size_t i = 0; i < slices; ++i) {
      while (stops[i] != bounds[i + 1]) {
        spillCounter(helperCounters_[i], false);
        stops[i] = countRange(*helperCounters_[i], stops[i], bounds[i + 1], batches[i]);
      }
    }
    if (stoppedAt != SIZE_MAX) {
      // Counting stopped paying: the lines not counted go to sorting.
      st.pos = st.scan = batch_[stoppedAt].start;
      st.skipLf = false;
      batch_.clear();
      switchToSorting();
      return;
    }
    if (st.eof && st.pos == countEnd_) {
      mode_ = Mode::kDone;
      return;
    }
    if (mapped_) {
      if (windowAt_ + countEnd_ < mapEnd_) {
        nextWindow();
        continue;
      }
      // The mapped bytes are split up to their unfinished last line. What
      // follows them is read: the end of the input (or what the file grew
      // by since its size was taken).
      size_t tail = countEnd_ - st.pos;
      countInput_.assign(std::max(kAfterMapBlock, tail * 2), 0);
      if (tail > 0) std::memcpy(countInput_.data(), countData_ + st.pos, tail);
      window_ = FileMap();
      mapped_ = false;
      countData_ = countInput_.data();
      countEnd_ = tail;
      rebase(st.pos, st.scan);
      if (retryOnEintr([&] { return ::lseek(in_, static_cast<off_t>(mapEnd_), SEEK_SET); }) < 0) {
        int error = errno;
        raiseSystemError(readFailureStatus(error), "Lesefehler (Eingabe)", error);
      }
    }
    // Keep the unsplit tail, make room for the next block.
    std::memmove(countInput_.data(), countInput_.data() + st.pos, countEnd_ - st.pos);
    countEnd_ -= st.pos;
    rebase(st.pos, st.scan);
    if (countEnd_ == countInput_.size()) {
      if (countInput_.size() > kMaxLine / 2) {
        throw SortError(kExitNoMemory, "Zeile zu lang (ueber 2 GiB)");
      }
      countInput_.resize(countInput_.size() * 2);
    }
    countData_ = countInput_.data();
    size_t got = readSome(in_, countInput_.data() + countEnd_,
                          countInput_.size() - countEnd_, "Eingabe");
    bytesRead_ += got;
    if (got == 0) {
      st.eof = true;
    } else {
      countEnd_ += got;
    }
  }
}

void Sorter::switchToSorting() {
  // Counting stopped paying: the rest of the input is sorted in chunks,
  // starting with the counting buffer's unsplit bytes. The helpers' tables
  // go out as runs and give their memory to the chunks.
  for (auto& c : helperCounters_) {
    if (c->distinct() > 0) spillCounter(c, false);
  }
  helperCounters_.clear();
  ReadState& st = state_;
  size_t tail = countEnd_ - st.pos;
  current_ = newChunk(std::max<size_t>(chunkCap_, tail * 2));
  if (tail > 0) std::memcpy(current_->buf, countData_ + st.pos, tail);
  current_->dataEnd = tail;
  rebase(st.pos, st.scan);
  if (mapped_) {
    // Sorting reads on after the window.
    const off_t after = static_cast<off_t>(windowAt_ + countEnd_);
    if (retryOnEintr([&] { return ::lseek(in_, after, SEEK_SET); }) < 0) {
      int error = errno;
      raiseSystemError(readFailureStatus(error), "Lesefehler (Eingabe)", error);
    }
    window_ = FileMap();
    mapped_ = false;
  }
  countInput_.clear();
  countInput_.shrink_to_fit();
  countData_ = nullptr;
  countEnd_ = 0;
  mode_ = Mode::kSort;
}

void Sorter::spillCounter(std::unique_ptr<HashCounter>& counter, bool maySwitch) {
  counter->sort();
  limitOpenRuns(1);
  int fd = temps_.create();
  runs_.push_back(Run{fd, 0});
  RunWriter writer(fd, runBlock());
  const std::vector<Record>& records = counter->records();
  writeRecordsAsRun(records.data(), records.size(), counter->base(), options_.reverse, true,
                    writer);
  writer.finish();
  runs_.back().bytes = writer.bytesWritten();
  runOutputBytes_ += counter->outputBytes();
  bool poor = counter->total() < 2 * counter->distinct();
  counter = newCounter();
  if (poor && maySwitch && mode_ == Mode::kCount) {
    counter.reset();
    mode_ = Mode::kSort;
  }
  if (mode_ != Mode::kDone) limitOpenRuns(1);
}

size_t Sorter::runBlock() const {
  return std::clamp<size_t>(static_cast<size_t>(options_.budget / 8), 64 * kKiB, kRunBlock);
}

void Sorter::sortChunk(Chunk& chunk) { sortRecords(chunk.records(), chunk.count(), chunk.buf); }

void Sorter::finishChunk(std::unique_ptr<Chunk> chunk, bool last) {
  if (chunk->count() == 0) {
    releaseChunk(*chunk);
    return;
  }
  // A thread that has ended keeps its stack until it is joined: workers
  // that are done are joined before the next starts, so that no more
  // stacks are mapped than threads run.
  for (auto& other : chunks_) {
    if (other->worker.joinable() && other->sorted.load()) other->worker.join();
  }
  Chunk* c = chunk.get();
  chunks_.push_back(std::move(chunk));
  // The last chunk is sorted here: nothing else is left to do meanwhile.
  if (!last && options_.threads > 1 && running_.load() + 1 < options_.threads) {
    ++running_;
    c->worker = startThread([this, c] {
      try {
        sortChunk(*c);
      } catch (...) {
        c->error = std::current_exception();
      }
      c->sorted.store(true);
      --running_;
    });
  } else {
    sortChunk(*c);
  }
}

void Sorter::waitChunk(Chunk& chunk) {
  if (chunk.worker.joinable()) chunk.worker.join();
  if (chunk.error) std::rethrow_exception(chunk.error);
}

void Sorter::waitAll() {
  for (auto& chunk : chunks_) waitChunk(*chunk);
}

void Sorter::spillChunks() {
  waitAll();
  if (runs_.size() + chunks_.size() > maxRuns()) {
    // Too few descriptors for a run per chunk: the chunks are merged into
    // one run.
    limitOpenRuns(1);
    int fd = temps_.create();
    runs_.push_back(Run{fd, 0});
    RunWriter writer(fd, runBlock());
    std::vector<std::unique_ptr<MergeSource>> owned;
    std::vector<MergeSource*> sources;
    for (auto& c : chunks_) {
      owned.push_back(std::make_unique<RecordSource>(c->records(), c->count(), c->buf,
                                                     options_.reverse, false));
      sources.push_back(owned.back().get());
    }
    RunSink sink(writer);
    mergeSources(sources, options_.reverse, sink);
    writer.finish();
    runs_.back().bytes = writer.bytesWritten();
  } else {
    // Files are made here, on the main thread (see tempfiles.h); the chunks
    // are written out in parallel.
    const size_t first = runs_.size();
    for (size_t i = 0; i < chunks_.size(); ++i) runs_.push_back(Run{temps_.create(), 0});
    std::atomic<size_t> next{0};
    std::vector<std::exception_ptr> errors(chunks_.size());
    auto work = [this, first, &next, &errors] {
      for (size_t i; (i = next++) < chunks_.size();) {
        try {
          Chunk& c = *chunks_[i];
          RunWriter writer(runs_[first + i].fd, runBlock());
          writeRecordsAsRun(c.records(), c.count(), c.buf, options_.reverse, false, writer);
          writer.finish();
          runs_[first + i].bytes = writer.bytesWritten();
        } catch (...) {
          errors[i] = std::current_exception();
        }
      }
    };
    std::vector<std::thread> helpers;
    size_t helperCount = std::min<size_t>(options_.threads, chunks_.size());
    for (size_t t = 1; t < helperCount; ++t) helpers.push_back(startThread(work));
    work();
    joinAll(helpers);
    for (std::exception_ptr& e : errors) {
      if (e) std::rethrow_exception(e);
    }
  }
  for (auto& chunk : chunks_) {
    runOutputBytes_ += chunk->outputBytes;
    releaseChunk(*chunk, true);
  }
  chunks_.clear();
  if (mode_ != Mode::kDone) limitOpenRuns(1);
}

size_t Sorter::minBlock() const {
  return std::clamp<size_t>(static_cast<size_t>(options_.budget / 64), 4 * kKiB, kMiB);
}

size_t Sorter::maxRuns() {
  if (maxRuns_ == 0) {
    // Taken when the first run is made; one descriptor stays for the
    // output of a merge.
    const size_t left = descriptorsLeft() + runs_.size();
    maxRuns_ = left > 2 ? left - 1 : 1;
  }
  return maxRuns_;
}

uint64_t Sorter::memoryHeld() const {
  uint64_t held = chunkMemory_ + countInput_.capacity();
  if (counter_) held += counter_->memoryUse();
  // The helpers' tables may be counting on their threads now: taken at
  // their limits.
  held += helperCounters_.size() * counterLimit();
  return held;
}

size_t Sorter::maxFanIn(uint64_t memory) {
  // Blocks of at least minBlock() within `memory`, and no more runs than
  // may be open at once.
  const size_t byMemory = static_cast<size_t>(memory / minBlock());
  return std::max<size_t>(2, std::min(byMemory, maxRuns()));
}

void Sorter::limitOpenRuns(size_t more) {
  // The runs open and `more` new ones must stay within the descriptors:
  // merged, as many runs at once as memory and descriptors allow, with
  // the memory that the budget leaves now (the chunks' spare buffers are
  // given up for it).
  while (runs_.size() + more > maxRuns() && runs_.size() >= 2) {
    dropSpares();
    const uint64_t memory = options_.budget - std::min(options_.budget, memoryHeld());
    mergeRuns(std::min(runs_.size(), maxFanIn(memory)), memory);
  }
}

void Sorter::mergeRuns(size_t count, uint64_t memory) {
  // The smallest runs: every pass rewrites as few bytes as it can.
  std::stable_sort(runs_.begin(), runs_.end(),
                   [](const Run& a, const Run& b) { return a.bytes < b.bytes; });
  size_t block =
      std::clamp<size_t>(static_cast<size_t>(memory / (count + 1)), minBlock(), kMaxBlock);
  std::vector<std::unique_ptr<FileSource>> owned;
  std::vector<MergeSource*> sources;
  for (size_t i = 0; i < count; ++i) {
    owned.push_back(std::make_unique<FileSource>(runs_[i].fd, block));
    sources.push_back(owned.back().get());
  }
  runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(count));
  int fd = temps_.create();
  runs_.push_back(Run{fd, 0});
  RunWriter writer(fd, block);
  RunSink sink(writer);
  mergeSources(sources, options_.reverse, sink);
  writer.finish();
  runs_.back().bytes = writer.bytesWritten();
}

void Sorter::sortCounters(std::vector<std::unique_ptr<HashCounter>>& counters) {
  std::vector<std::thread> helpers;
  std::vector<std::exception_ptr> errors(counters.size());
  for (size_t i = 1; i < counters.size(); ++i) {
    helpers.push_back(startThread([&counters, &errors, i] {
      try {
        counters[i]->sort();
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }));
  }
  try {
    if (!counters.empty()) counters[0]->sort();
  } catch (...) {
    errors[0] = std::current_exception();
  }
  joinAll(helpers);
  for (std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

void Sorter::writeOutput(int out) {
  waitAll();
  dropSpares();
  OutputWriter writer(out);
  std::vector<std::unique_ptr<HashCounter>> counters;
  if (counter_) counters.push_back(std::move(counter_));
  for (auto& c : helperCounters_) counters.push_back(std::move(c));
  helperCounters_.clear();
  std::erase_if(counters, [](const std::unique_ptr<HashCounter>& c) { return c->distinct() == 0; });
  uint64_t outputBytes = runOutputBytes_;
  for (auto& c : chunks_) outputBytes += c->outputBytes;
  for (auto& c : counters) outputBytes += c->outputBytes();
  writer.reserve(outputBytes);
  if (runs_.empty() && counters.empty() && chunks_.size() == 1) {
    Chunk& c = *chunks_[0];
    const Record* records = c.records();
    size_t n = c.count();
    constexpr size_t kAhead = 16;
    if (options_.reverse) {
      for (size_t i = n; i-- > 0;) {
        if (i >= kAhead) __builtin_prefetch(c.buf + records[i - kAhead].off);
        writer.put(c.buf + records[i].off, records[i].len);
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) __builtin_prefetch(c.buf + records[i + kAhead].off);
        writer.put(c.buf + records[i].off, records[i].len);
      }
    }
    writer.close();
    return;
  }
  uint64_t memory = chunkMemory_;
  for (auto& c : counters) memory += c->memoryUse();
  size_t memorySources = chunks_.size() + counters.size();
  // Sources in memory take no descriptor, only the runs' blocks count.
  if (!runs_.empty() &&
      runs_.size() + memorySources >
          std::max<uint64_t>(2,
                             (options_.budget - std::min(memory, options_.budget)) / minBlock())) {
    for (auto& c : counters) spillCounter(c, false);
    counters.clear();
    spillChunks();
    dropSpares();  // the merge's blocks take their memory
    memorySources = 0;
    memory = 0;
  }
  // Merge passes over the smallest runs until one pass takes all.
  if (!runs_.empty()) {
    const size_t fanIn = maxFanIn(options_.budget);
    while (runs_.size() > fanIn) {
      mergeRuns(std::min(fanIn, runs_.size() - fanIn + 1), options_.budget);
    }
  }
  uint64_t free = options_.budget - std::min(memory, options_.budget);
  size_t block =
      runs_.empty() ? 0
                    : std::clamp<size_t>(static_cast<size_t>(free / runs_.size()), minBlock(),
                                         kMaxBlock);
  std::vector<std::unique_ptr<MergeSource>> owned;
  for (const Run& run : runs_) owned.push_back(std::make_unique<FileSource>(run.fd, block));
  runs_.clear();
  for (auto& chunk : chunks_) {
    owned.push_back(std::make_unique<RecordSource>(chunk->records(), chunk->count(), chunk->buf,
                                                   options_.reverse, false));
  }
  sortCounters(counters);
  for (auto& c : counters) {
    const std::vector<Record>& records = c->records();
    owned.push_back(std::make_unique<RecordSource>(records.data(), records.size(), c->base(),
                                                   options_.reverse, true));
  }
  std::vector<MergeSource*> sources;
  for (auto& s : owned) sources.push_back(s.get());
  OutputSink sink(writer);
  mergeSources(sources, options_.reverse, sink);
  writer.close();
}

}  // namespace morvix::msort
