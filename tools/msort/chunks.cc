#include "msort/chunks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "msort/failure.h"
#include "msort/io.h"
#include "msort/sampling.h"
#include "msort/threads.h"

namespace morvix::msort {

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
// Reads while sampling: when the input is counted, the chunk's pages are
// never needed.
constexpr size_t kSampleBlock = 256 * kKiB;
// Past this many bytes of input the chunk asks for huge pages.
constexpr size_t kHugeFrom = 4 * kMiB;

}  // namespace

BigBuffer ChunkBuffers::take(size_t cap) {
  if (hasSpare(cap)) {
    BigBuffer spare = std::move(spares_.back());
    spares_.pop_back();
    return spare;
  }
  dropSpares();
  BigBuffer buffer(cap, Pages::kHugeLater);
  memory_ += cap;
  return buffer;
}

bool ChunkBuffers::grow(BigBuffer& buffer, size_t cap) {
  const size_t old = buffer.size();
  if (!buffer.grow(cap)) return false;
  memory_ += cap - old;
  return true;
}

void ChunkBuffers::give(BigBuffer buffer, bool keep) {
  if (keep && buffer.size() == usualCap_) {
    spares_.push_back(std::move(buffer));
  } else {
    memory_ -= buffer.size();
  }
}

void ChunkBuffers::dropSpares() {
  for (const BigBuffer& b : spares_) memory_ -= b.size();
  spares_.clear();
}

ChunkSorter::ChunkSorter(int in, size_t chunkCap, const Options& options)
    : in_(in), threads_(options.threads), budget_(options.budget), buffers_(chunkCap) {}

ChunkSorter::~ChunkSorter() {
  for (auto& chunk : chunks_) {
    if (chunk->worker.joinable()) chunk->worker.join();
  }
}

const Chunk& ChunkSorter::fillSample(RunStore& runs) {
  current_ = newChunk(buffers_.usualCap(), runs);
  fill(true);
  return *current_;
}

Unsplit ChunkSorter::unsplit() const { return unsplitOf(current_->buf, current_->dataEnd, state_); }

void ChunkSorter::release() {
  releaseChunk(*current_, false);
  current_.reset();
  buffers_.dropSpares();
}

void ChunkSorter::resume(const Unsplit& from, RunStore& runs) {
  current_ = newChunk(std::max<size_t>(buffers_.usualCap(), from.size * 2), runs);
  if (from.size > 0) std::memcpy(current_->buf, from.bytes, from.size);
  current_->dataEnd = from.size;
  state_ = from.state;
}

void ChunkSorter::sortAll(RunStore& runs) {
  if (!current_) current_ = newChunk(buffers_.usualCap(), runs);
  for (;;) {
    if (fill(false) == Filled::kAll) break;
    if (current_->count() == 0) {
      growChunk(*current_, runs);
    } else {
      nextChunk(runs);
    }
  }
  sortChunk(std::move(current_), true);
}

ChunkSorter::Filled ChunkSorter::fill(bool sampling) {
  for (;;) {
    Chunk& c = *current_;
    const bool fits = splitChunk(c);
    const size_t room = readRoom(c, sampling);
    const size_t minRead = std::max<size_t>(1, std::min<size_t>(64 * kKiB, c.cap / 16));
    const bool full = !fits || room < minRead;
    if (sampling && (c.count() >= kSampleLines || state_.eof || full)) return Filled::kSample;
    if (state_.eof && state_.pos == c.dataEnd) return Filled::kAll;
    if (full) return Filled::kFull;
    // At the end only a full chunk stops the split.
    if (!state_.eof) readInto(c, room);
  }
}

bool ChunkSorter::splitChunk(Chunk& c) {
  return splitLines(c.buf, c.dataEnd, state_.eof, state_.pos, state_.scan, state_.skipLf,
                    [&c, this](size_t start, size_t size) {
                      if (c.recLow < c.dataEnd + sizeof(Record)) return false;
                      if (size > kMaxLine) {
                        throw SortError(kExitNoMemory, "Zeile zu lang (ueber 4 GiB)");
                      }
                      c.recLow -= sizeof(Record);
                      *c.records() =
                          Record{lineKey(c.buf + start, size), static_cast<uint32_t>(start),
                                 static_cast<uint32_t>(size)};
                      splitBytes_ += size + 2;
                      c.outputBytes += size + 2;
                      ++splitLines_;
                      return true;
                    });
}

size_t ChunkSorter::readRoom(const Chunk& c, bool sampling) const {
  const size_t free = c.recLow - c.dataEnd;
  // Leave room for the records of the bytes read.
  const uint64_t perLine = splitLines_ > 0 ? splitBytes_ / splitLines_ + 1 : 32;
  const uint64_t room = free * perLine / (perLine + sizeof(Record));
  return static_cast<size_t>(std::min<uint64_t>(room, sampling ? kSampleBlock : kReadBlock));
}

void ChunkSorter::readInto(Chunk& c, size_t room) {
  const size_t got = readSome(in_, c.buf + c.dataEnd, room, "Eingabe");
  if (got == 0) {
    state_.eof = true;
    return;
  }
  c.dataEnd += got;
  // Past a few MiB the input is no longer small: huge pages save a TLB miss
  // on most visits of a line.
  if (c.dataEnd >= kHugeFrom && c.dataEnd - got < kHugeFrom) c.storage.adviseHuge();
}

void ChunkSorter::nextChunk(RunStore& runs) {
  // The unsplit tail of the full chunk starts the next one.
  const Chunk& c = *current_;
  carry_.assign(c.buf + state_.pos, c.buf + c.dataEnd);
  Unsplit tail{carry_.data(), carry_.size(), state_};
  tail.state.rebase();
  sortChunk(std::move(current_), false);
  resume(tail, runs);
}

std::unique_ptr<Chunk> ChunkSorter::newChunk(size_t cap, RunStore& runs) {
  cap = roundUpToRecords(cap);
  const uint64_t held = buffers_.memory();
  if (!buffers_.hasSpare(cap) && held > 0 && held + cap > budget_) spill(runs, true);
  auto chunk = std::make_unique<Chunk>();
  chunk->storage = takeBuffer(cap, runs);
  chunk->buf = chunk->storage.data();
  chunk->cap = cap;
  chunk->recLow = cap;
  return chunk;
}

BigBuffer ChunkSorter::takeBuffer(size_t cap, RunStore& runs) {
  try {
    return buffers_.take(cap);
  } catch (const std::bad_alloc&) {
    // The system gives less than the budget promised (an address-space
    // limit with more mapped than foreseen): the sorted chunks go out as
    // runs and give their memory back.
    if (chunks_.empty()) throw;
  }
  spill(runs, true);
  buffers_.dropSpares();
  return buffers_.take(cap);
}

void ChunkSorter::growChunk(Chunk& c, RunStore& runs) {
  // One line longer than the chunk: the budget cannot hold it, so the chunk
  // grows beyond it. It holds no records yet, only the bytes at its front,
  // which grow() keeps.
  if (c.cap >= kMaxLine) throw SortError(kExitNoMemory, "Zeile zu lang (ueber 4 GiB)");
  const size_t cap = roundUpToRecords(std::min<uint64_t>(uint64_t{c.cap} * 2, kMaxLine + 16));
  if (!buffers_.grow(c.storage, cap)) {
    if (chunks_.empty()) throw std::bad_alloc();
    spill(runs, true);
    buffers_.dropSpares();
    if (!buffers_.grow(c.storage, cap)) throw std::bad_alloc();
  }
  c.buf = c.storage.data();
  c.cap = cap;
  c.recLow = cap;
}

void ChunkSorter::releaseChunk(Chunk& c, bool keep) {
  buffers_.give(std::move(c.storage), keep);
  c.storage = BigBuffer();
  c.buf = nullptr;
  c.cap = c.dataEnd = c.recLow = 0;
  c.outputBytes = 0;
}

void ChunkSorter::sortChunk(std::unique_ptr<Chunk> chunk, bool last) {
  if (chunk->count() == 0) {
    releaseChunk(*chunk, false);
    return;
  }
  // A thread that has ended keeps its stack until it is joined: workers
  // that are done are joined before the next starts, so that no more stacks
  // are mapped than threads run.
  for (auto& other : chunks_) {
    if (other->worker.joinable() && other->sorted.load()) other->worker.join();
  }
  Chunk* c = chunk.get();
  chunks_.push_back(std::move(chunk));
  // The last chunk is sorted here: nothing else is left to do meanwhile.
  if (!last && threads_ > 1 && running_.load() + 1 < threads_) {
    ++running_;
    c->worker = startThread([this, c] {
      try {
        sortRecords(c->records(), c->count(), c->buf);
      } catch (...) {
        c->error = std::current_exception();
      }
      c->sorted.store(true);
      --running_;
    });
  } else {
    sortRecords(c->records(), c->count(), c->buf);
  }
}

void ChunkSorter::waitAll() {
  for (auto& chunk : chunks_) {
    if (chunk->worker.joinable()) chunk->worker.join();
    if (chunk->error) std::rethrow_exception(chunk->error);
  }
}

void ChunkSorter::finish() {
  waitAll();
  buffers_.dropSpares();
}

void ChunkSorter::spill(RunStore& runs, bool more) {
  waitAll();
  runs.spill(sorted());
  for (auto& chunk : chunks_) releaseChunk(*chunk, true);
  chunks_.clear();
  if (more) runs.makeRoom();
}

std::vector<SortedRecords> ChunkSorter::sorted() const {
  std::vector<SortedRecords> sorted;
  for (const auto& chunk : chunks_) sorted.push_back(chunk->sortedRecords());
  return sorted;
}

uint64_t ChunkSorter::outputBytes() const {
  uint64_t bytes = 0;
  for (const auto& chunk : chunks_) bytes += chunk->outputBytes;
  return bytes;
}

uint64_t ChunkSorter::releaseSpares() {
  buffers_.dropSpares();
  return buffers_.memory();
}

}  // namespace morvix::msort
