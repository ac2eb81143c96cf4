#include "records/log_reading.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "basis/channels.h"
#include "basis/failure.h"
#include "basis/number.h"
#include "basis/print.h"
#include "basis/workers.h"
#include "records/commit_plan.h"
#include "records/cutter.h"
#include "records/record_blocks.h"

namespace morvix {
namespace {

// Room behind a chunk for the line it ends in: half a chunk, and at least
// an open line with its bytes 0 folded (compactOpenLine).
std::size_t carryRoom(std::size_t chunk) {
  return std::max<std::size_t>(chunk / 2, 2 * static_cast<std::size_t>(kMaxTextLength) + 2);
}
constexpr unsigned char kEndMark = 26;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kBufferBytes = static_cast<std::size_t>(kChannelBufferSize);

// The byte of channel `out`'s next value lines with which its buffer is
// written out: the one behind what fills it.
std::size_t firstWriteOut(int out) {
  return kBufferBytes - static_cast<std::size_t>(waitingOutput(out));
}

// The console counts lines in single precision, one at a time: from 2^24 on
// a further line no longer changes the count.
float addLines(float counted, std::uint64_t lines) {
  double sum = static_cast<double>(counted) + static_cast<double>(lines);
  return sum >= 16777216.0 ? 16777216.0f : static_cast<float>(sum);
}

enum class SlotState { kFree, kFilling, kQueued, kCutting, kDone };
// The plan of a cut slot's write-outs: open (the chain of plans may take
// it), being made or made by a worker for planFirst, or taken by the run's
// thread, which makes it at the commit.
enum class PlanState { kOpen, kPlanning, kReady, kTaken };

struct Slot {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;  // whole lines, from the start of a line
  std::unique_ptr<CutBlock> cut;
  bool cutFailed = false;              // no memory for what the lines give
  bool openTooLong = false;            // the line behind the slot's lines is too long
  bool readFailed = false;             // reading behind the slot's lines failed
  RunError readFailure{};              // how, read on the run's thread
  int readError = 0;                   // how, read ahead: the system's errno
  std::exception_ptr fillFailure;      // what else filling the slot ahead threw
  SlotState state = SlotState::kFree;  // guarded by Pipeline::mutex
  std::unique_ptr<CommitPlan> plan;
  std::size_t planFirst[kValueCount] = {};  // the channels' first write-outs it was made for
  PlanState planState = PlanState::kOpen;   // guarded by Pipeline::mutex
};

}  // namespace

struct LogReader::Pipeline {
  explicit Pipeline(std::size_t chunk) : chunkBytes(chunk) {}
  const std::size_t chunkBytes;
  std::vector<Slot> slots;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable work;  // a slot was queued, or stop
  std::condition_variable done;  // a slot was cut
  std::deque<std::size_t> queue;
  bool stop = false;
  std::string carry;  // the start of a line the next chunk goes on with
  std::string spill;  // a line put together by the run's thread
  // The chain of plans: once slot `chainSlot` holds the log's next block,
  // cut, its channels' first write-outs are `chainFirst` (while `chainOn`).
  bool chainOn = false;
  std::size_t chainSlot = 0;
  std::size_t chainFirst[kValueCount] = {};

  // Reading ahead: the thread fills the slots of one log in ring order from
  // `aheadNext` on while `aheadActive`, and clears it when the log's data
  // end or the run's thread cancels.
  std::thread ahead;
  std::condition_variable aheadWork;  // a log to read ahead, a slot freed, cancel or stop
  bool aheadActive = false;
  std::atomic<bool> aheadCancel{false};
  std::size_t aheadNext = 0;
  std::uint64_t aheadFilled = 0;  // the slots of this log handed to the workers
  AheadInput input;
  std::int64_t offset = 0;  // the bytes of the log read so far

  ~Pipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    work.notify_all();
    aheadWork.notify_all();
    for (std::thread& t : workers) t.join();
    if (ahead.joinable()) ahead.join();
  }

  static void cutSlot(Slot& s) {
    try {
      cutBlock(std::string_view(s.data.get(), s.size), *s.cut);
    } catch (const std::bad_alloc&) {
      s.cutFailed = true;
    }
  }

  void workerLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work.wait(lock, [&] { return stop || !queue.empty(); });
      if (stop) return;
      cutFirstQueued(lock);
      done.notify_all();
    }
  }

  // Takes the first queued slot and cuts it with the mutex released; `lock`
  // holds the mutex before and after.
  void cutFirstQueued(std::unique_lock<std::mutex>& lock) {
    Slot& s = slots[queue.front()];
    queue.pop_front();
    s.state = SlotState::kCutting;
    lock.unlock();
    cutSlot(s);
    lock.lock();
    s.state = SlotState::kDone;
    planChain(lock);
  }

  // Where each channel's first write-out comes in the block after `s`,
  // from where it comes in `s`.
  static void firstAfter(const Slot& s, const std::size_t (&first)[kValueCount],
                         std::size_t (&after)[kValueCount]) {
    for (std::size_t k = 0; k < kValueCount; ++k) {
      const std::size_t size = s.cut->values(k).size();
      after[k] = size <= first[k]
                     ? first[k] - size
                     : (kBufferBytes - (size - first[k]) % kBufferBytes) % kBufferBytes;
    }
  }

  // Plans the cut slots at the chain's head, in order, with the mutex
  // released while planning; `lock` holds it before and after. A slot whose
  // lines are committed one by one ends the chain: the run's thread starts
  // it again behind the next slot it plans itself.
  void planChain(std::unique_lock<std::mutex>& lock) {
    while (chainOn) {
      Slot& s = slots[chainSlot];
      if (s.state != SlotState::kDone || s.planState != PlanState::kOpen) return;
      if (s.cutFailed) {
        chainOn = false;
        return;
      }
      s.planState = PlanState::kPlanning;
      std::copy(chainFirst, chainFirst + kValueCount, s.planFirst);
      firstAfter(s, s.planFirst, chainFirst);
      chainSlot = (chainSlot + 1) % slots.size();
      lock.unlock();
      s.plan->plan(*s.cut, s.planFirst);
      lock.lock();
      s.planState = PlanState::kReady;
      done.notify_all();
    }
  }

  // The chain from the block the run's thread commits next, where nothing
  // is in flight: from the bytes waiting in the channels.
  void startChain() {
    std::lock_guard<std::mutex> lock(mutex);
    chainOn = true;
    chainSlot = 0;
    for (std::size_t k = 0; k < kValueCount; ++k) {
      const int out = static_cast<int>(k) + 1;
      if (!isChannelOpen(out)) {
        chainOn = false;
        return;
      }
      chainFirst[k] = firstWriteOut(out);
    }
  }

  // The plan of slot i for the channels' first write-outs `first`: the
  // chain's, where it was made for them, or else made here.
  const CommitPlan& planFor(std::size_t i, const std::size_t (&first)[kValueCount]) {
    Slot& s = slots[i];
    {
      std::unique_lock<std::mutex> lock(mutex);
      done.wait(lock, [&] { return s.planState != PlanState::kPlanning; });
      if (s.planState == PlanState::kReady && std::equal(first, first + kValueCount, s.planFirst)) {
        return *s.plan;
      }
      s.planState = PlanState::kTaken;
      chainOn = true;
      chainSlot = (i + 1) % slots.size();
      firstAfter(s, first, chainFirst);
    }
    s.plan->plan(*s.cut, first);
    return *s.plan;
  }

  // Slot i, without record lines, is committed without a plan: where the
  // chain waits at it, it goes on behind it, where the same bytes wait. The
  // slot is free for filling once no worker plans it.
  void passPlan(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex);
    Slot& s = slots[i];
    done.wait(lock, [&] { return s.planState != PlanState::kPlanning; });
    if (chainOn && chainSlot == i && s.planState == PlanState::kOpen) {
      s.planState = PlanState::kTaken;
      chainSlot = (i + 1) % slots.size();
    }
  }

  void submit(std::size_t i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      slots[i].state = SlotState::kQueued;
      slots[i].planState = PlanState::kOpen;
      queue.push_back(i);
    }
    work.notify_one();
  }

  // Waits until slot i is cut; cuts queued slots itself meanwhile, so the
  // run's thread is a worker too whenever it would wait.
  void awaitCut(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex);
    while (slots[i].state != SlotState::kDone) {
      if (!queue.empty()) {
        cutFirstQueued(lock);
        continue;
      }
      done.wait(lock);
    }
  }

  // After a failure or an interrupt: nothing more is read ahead, nothing
  // queued is cut any more, and no worker is left on a slot, so every slot
  // is free for the next log and the log's handle is the run's alone.
  void drain() {
    std::unique_lock<std::mutex> lock(mutex);
    aheadCancel = true;
    aheadWork.notify_all();
    done.wait(lock, [&] { return !aheadActive; });
    aheadCancel = false;
    queue.clear();
    done.wait(lock, [&] {
      return std::none_of(slots.begin(), slots.end(), [](const Slot& s) {
        return s.state == SlotState::kCutting || s.planState == PlanState::kPlanning;
      });
    });
    for (Slot& s : slots) s.state = SlotState::kFree;
    chainOn = false;
  }

  template <typename Read>
  bool fill(Slot& s, Read&& read);
  void aheadLoop();
  void readAheadFrom(int ch, LogLines& lines, SourcePlace where);
  void commit(Slot& s, int ch, LogLines& lines, SourcePlace where);
  void commitLineByLine(Slot& s, LogLines& lines, SourcePlace where);
};

// Reads the next chunk of the log into `s`: the carry, then up to
// chunkBytes read straight from the file (`read(to, most)`: the bytes read,
// 0 at the end, minus the errno of a failed read ahead; a failed read on the
// run's thread throws), cut behind its last whole line. Returns true when
// the log's data end with it (the end, an end mark, a line too long, or a
// failed read, which `s` then carries).
template <typename Read>
bool LogReader::Pipeline::fill(Slot& s, Read&& read) {
  s.size = 0;
  s.cutFailed = s.openTooLong = s.readFailed = false;
  s.readError = 0;
  s.fillFailure = nullptr;
  char* data = s.data.get();
  std::memcpy(data, carry.data(), carry.size());
  std::size_t size = carry.size();
  carry.clear();
  const std::size_t limit = size + chunkBytes;
  bool ended = false;
  try {
    while (size < limit) {
      const std::int64_t n = read(data + size, limit - size);
      if (n < 0) {
        s.readFailed = true;
        s.readError = static_cast<int>(-n);
        break;
      }
      const std::size_t got = static_cast<std::size_t>(n);
      if (got == 0) {
        ended = true;
        break;
      }
      // The end mark ends the data; nothing behind it is read.
      if (const void* mark = std::memchr(data + size, kEndMark, got)) {
        size = static_cast<std::size_t>(static_cast<const char*>(mark) - data);
        ended = true;
        break;
      }
      size += got;
    }
  } catch (const RunError& failure) {
    s.readFailed = true;
    s.readFailure = failure;
  }
  std::string_view view(data, size);
  if (s.readFailed) {
    // The lines that were read whole count; the failure comes behind them.
    s.size = findOpenLine(view, s.openTooLong);
    return true;
  }
  if (ended) {
    s.size = size;
    return true;
  }
  std::size_t cut = findSafeCut(view, size > chunkBytes / 2 ? size - chunkBytes / 2 : 0);
  if (cut == std::string_view::npos) {
    cut = findOpenLine(view, s.openTooLong);
    if (s.openTooLong) {
      s.size = cut;
      return true;
    }
    // One open line at most 32,767 bytes long, but for bytes 0: those are
    // folded, so the carry stays within its room.
    if (size - cut > chunkBytes / 2) {
      carry = compactOpenLine(view.substr(cut));
      s.size = cut;
      return false;
    }
  }
  carry.assign(view.substr(cut));
  s.size = cut;
  return false;
}

// The echo items and value lines of the slot's lines, to the console and the
// channels in the order of the per-line frame (see the header).
void LogReader::Pipeline::commit(Slot& s, int ch, LogLines& lines, SourcePlace where) {
  if (s.cutFailed) {
    commitLineByLine(s, lines, where);
  } else {
    CutBlock& b = *s.cut;
    const std::size_t index = static_cast<std::size_t>(&s - slots.data());
    if (b.records == 0) {
      passPlan(index);
    } else {
      struct Cursor {
        std::size_t written = 0;  // bytes of the channel's value lines handed over
        std::size_t first = 0;    // the byte its first write-out in this block comes with
        std::size_t done = 0;     // its write-outs of the plan handed over
        bool own = false;         // the channel's buffer holds only bytes of this block
      };
      Cursor cursors[kValueCount];
      std::size_t first[kValueCount];
      for (std::size_t k = 0; k < kValueCount; ++k) {
        int out = static_cast<int>(k) + 1;
        checkOutputChannel(out, where);
        first[k] = firstWriteOut(out);
        cursors[k].first = first[k];
      }
      const CommitPlan& plan = planFor(index, first);
      std::size_t echo = 0, echoAt = 0;
      std::uint32_t record = 0;
      std::size_t channel = 0;  // 0: the echo; K: channel K
      // Hands channel K (index k) its value lines up to `end`. Once the
      // channel has written out a buffer of this block's bytes, what waits
      // in its buffer lies right before c.written in the block, and every
      // later buffer goes out from the block itself: the same write-outs,
      // without the copy into the channel's buffer.
      auto hand = [&](std::size_t k, std::size_t end) {
        Cursor& c = cursors[k];
        if (end <= c.written) return;
        const int out = static_cast<int>(k) + 1;
        if (c.own) {
          writeToChannelAfter(out, b.values(k).substr(0, end), c.written, where);
        } else {
          const std::size_t waiting = static_cast<std::size_t>(waitingOutput(out));
          writeToChannel(out, b.values(k).substr(c.written, end - c.written), where);
          c.own = waiting + (end - c.written) > kBufferBytes;
        }
        c.written = end;
      };
      try {
        const std::size_t writeOuts = plan.writeOuts();
        std::size_t at = 0;  // the next write-out of the plan
        for (;;) {
          // One step: an echo, which comes before the channels in its line,
          // or the write-outs of one channel that come before anything
          // else in the order (the next write-out of another channel, or
          // an echo), handed over in one piece.
          const std::uint32_t echoRecord = echo < b.echoes.size() ? b.echoes[echo].record : kNone;
          const std::size_t k = at < writeOuts ? plan.channelAt(at) : 0;
          record = at < writeOuts ? plan.record(k, cursors[k].done) : kNone;
          channel = k + 1;
          if (echoRecord <= record) {
            record = echoRecord;
            channel = 0;
          }
          if (record == kNone) break;
          checkInterrupt();
          if (channel == 0) {
            printText(std::string_view(b.echoText.data() + echoAt, b.echoes[echo].length), true);
            echoAt += b.echoes[echo].length;
            ++echo;
            continue;
          }
          Cursor& c = cursors[k];
          const std::size_t from = c.done;
          do {
            ++c.done;
            ++at;
          } while (at < writeOuts && plan.channelAt(at) == k &&
                   plan.record(k, c.done) < echoRecord);
          const std::uint64_t before = writeOutCount();
          try {
            hand(k, c.first + (c.done - 1) * kBufferBytes + 1);
          } catch (...) {
            // A failure among them is placed by the count of those that
            // went out.
            std::size_t failed = c.first + (from + (writeOutCount() - before)) * kBufferBytes;
            const std::uint32_t* ends = b.ends(k);
            record =
                static_cast<std::uint32_t>(std::upper_bound(ends, ends + b.records, failed) - ends);
            throw;
          }
        }
        for (std::size_t k = 0; k < kValueCount; ++k) hand(k, b.values(k).size());
      } catch (...) {
        // The state of the per-line frame at this step of this line: the
        // channels before it hold the line, those from it on the lines
        // before; a channel given up by its failed write-out stays so.
        if (record != kNone) {
          for (std::size_t k = 0; k < kValueCount; ++k) {
            if (!isChannelOpen(static_cast<int>(k) + 1)) continue;
            if (k + 1 < channel) {
              hand(k, b.end(k, record));
            } else if (record > 0) {
              hand(k, b.end(k, record - 1));
            }
          }
        }
        throw;
      }
    }
    lines.exact += b.lines;
    lines.counted = addLines(lines.counted, b.lines);
    if (b.tooLong) raiseRunError(kIllegalFunctionCall, where);
  }
  if (s.openTooLong) raiseRunError(kIllegalFunctionCall, where);
  if (s.readFailed) {
    if (s.readError != 0) raiseReadFailure(ch, s.readError, where);
    throw s.readFailure;
  }
  if (s.fillFailure) std::rethrow_exception(s.fillFailure);
  checkInterrupt();
}

// The reading-ahead thread: fills the log's slots in order as they come
// free and hands them to the workers, until the log's data end. It calls
// nothing of the basis but readAheadAt; whatever it meets is carried by the
// slot, to take effect when the commit reaches it.
void LogReader::Pipeline::aheadLoop() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    aheadWork.wait(lock, [&] { return stop || aheadActive; });
    if (stop) return;
    Slot& s = slots[aheadNext];
    aheadWork.wait(lock, [&] { return stop || aheadCancel || s.state == SlotState::kFree; });
    if (stop) return;
    if (aheadCancel) {
      aheadActive = false;
      done.notify_all();
      continue;
    }
    s.state = SlotState::kFilling;
    lock.unlock();
    bool ended;
    try {
      ended = fill(s, [&](char* to, std::size_t most) {
        if (aheadCancel)
          return std::int64_t{0};  // the commit stopped: what is read no longer counts
        std::int64_t n = readAheadAt(input, to, most, offset);
        if (n > 0) offset += n;
        return n;
      });
    } catch (...) {
      // No memory for a folded open line: the run's thread raises it there.
      s.size = 0;
      s.fillFailure = std::current_exception();
      ended = true;
    }
    lock.lock();
    if (aheadCancel) {
      s.state = SlotState::kFree;
      aheadActive = false;
    } else if (s.size == 0 && !s.openTooLong && !s.readFailed && !s.fillFailure) {
      s.state = SlotState::kFree;
      if (ended) aheadActive = false;
    } else {
      s.state = SlotState::kQueued;
      s.planState = PlanState::kOpen;
      queue.push_back(aheadNext);
      aheadNext = (aheadNext + 1) % slots.size();
      ++aheadFilled;
      work.notify_one();
      if (ended) aheadActive = false;
    }
    done.notify_all();
  }
}

// The rest of the log from `offset` on, with `carry`, read ahead: the run's
// thread commits the slots in order, and cuts the one it waits for itself
// while no worker has taken it; cutting a later one would keep it from the
// commit, which bounds the reading. REQUIRES: every slot free.
void LogReader::Pipeline::readAheadFrom(int ch, LogLines& lines, SourcePlace where) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    aheadNext = 0;
    aheadFilled = 0;
    aheadActive = true;
  }
  aheadWork.notify_one();
  std::size_t head = 0;
  for (std::uint64_t committed = 0;; ++committed) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (slots[head].state != SlotState::kDone) {
        if (!aheadActive && aheadFilled == committed) return;
        if (!queue.empty() && slots[head].state == SlotState::kQueued) {
          cutFirstQueued(lock);
          continue;
        }
        done.wait(lock);
      }
    }
    commit(slots[head], ch, lines, where);
    {
      std::lock_guard<std::mutex> lock(mutex);
      slots[head].state = SlotState::kFree;
    }
    aheadWork.notify_one();
    head = (head + 1) % slots.size();
  }
}

// Without memory for what the lines give, they go through the cutter one
// by one, as the per-line frame takes them.
void LogReader::Pipeline::commitLineByLine(Slot& s, LogLines& lines, SourcePlace where) {
  bool whole = forEachLine(std::string_view(s.data.get(), s.size), spill, [&](std::string_view l) {
    checkInterrupt();
    lines.counted = addNumbers(lines.counted, 1, where);
    ++lines.exact;
    processRecordLine(l, where);
    checkInterrupt();
  });
  if (!whole) raiseRunError(kIllegalFunctionCall, where);
}

LogReader::LogReader(int threads, std::size_t chunkBytes, ReadAhead ahead)
    : wanted_(std::min(threads, kMostThreads)), chunkBytes_(chunkBytes), ahead_(ahead) {}

LogReader::~LogReader() = default;

int LogReader::threads() const {
  return pipeline_ ? static_cast<int>(pipeline_->workers.size()) + 1 : 0;
}

// A slot's room: the chunk, its carry, and what its lines can give.
bool addSlot(std::vector<Slot>& slots, std::size_t chunkBytes) {
  const std::size_t slotBytes = chunkBytes + carryRoom(chunkBytes);
  try {
    Slot s;
    s.data.reset(new char[slotBytes]);
    s.cut = std::make_unique<CutBlock>(slotBytes);
    s.plan = std::make_unique<CommitPlan>(slotBytes);
    slots.push_back(std::move(s));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// One slot, cut by the run's own thread, for a start: a log of one chunk
// needs no more, and most are done before a thread would be.
void LogReader::start() {
  started_ = true;
  if (wanted_ <= 0) return;
  try {
    auto pipeline = std::make_unique<Pipeline>(chunkBytes_);
    pipeline->carry.reserve(carryRoom(chunkBytes_));
    pipeline->spill.reserve(static_cast<std::size_t>(kMaxTextLength) + 1);
    if (!addSlot(pipeline->slots, chunkBytes_)) return;  // line by line
    pipeline_ = std::move(pipeline);
  } catch (const std::bad_alloc&) {
    pipeline_.reset();
  }
}

// The first log longer than a chunk gets the other slots and the workers,
// as far as memory and the system give them. REQUIRES: no slot in use.
void LogReader::grow() {
  grown_ = true;
  Pipeline& p = *pipeline_;
  if (wanted_ <= 1) return;
  const std::size_t wantedSlots = static_cast<std::size_t>(kSlotsPerThread * wanted_);
  while (p.slots.size() < wantedSlots && addSlot(p.slots, chunkBytes_)) {
  }
  std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(wanted_ - 1),
                                              p.slots.size() / kSlotsPerThread);
  if (p.slots.size() > 1 && workers == 0) workers = 1;
  Pipeline* pipeline = &p;
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      p.workers.push_back(startWorker([pipeline] { pipeline->workerLoop(); }));
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  if (p.workers.empty()) {
    p.slots.resize(1);
    return;
  }
  const bool ahead = ahead_ == ReadAhead::kAlways ||
                     (ahead_ == ReadAhead::kWhereItGains && wanted_ >= kReadAheadFrom);
  if (!ahead) return;
  try {
    p.ahead = startWorker([pipeline] { pipeline->aheadLoop(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

LogLines LogReader::readLog(int ch, SourcePlace where) {
  if (!started_) start();
  if (!pipeline_) return readLineByLine(ch, where);
  Pipeline& p = *pipeline_;
  LogLines lines;
  p.carry.clear();
  p.startChain();
  p.input = aheadInputOf(ch, where);
  p.offset = 0;
  // Read on the run's thread, counting the bytes, as long as nothing reads
  // ahead: so a log can go over to the reading ahead when the workers come.
  auto readHere = [&](char* to, std::size_t most) {
    std::size_t got = readRaw(ch, to, most, where);
    p.offset += static_cast<std::int64_t>(got);
    return static_cast<std::int64_t>(got);
  };
  const bool mayReadAhead = p.input.handle >= 0;
  std::size_t count = p.slots.size();
  std::size_t head = 0, next = 0, inFlight = 0;
  bool ended = false;
  try {
    for (;;) {
      if (!ended && !grown_ && inFlight == 0 && lines.exact > 0) {
        grow();
        count = p.slots.size();
        head = next = 0;
      }
      if (!ended && inFlight == 0 && mayReadAhead && p.ahead.joinable()) {
        p.readAheadFrom(ch, lines, where);
        break;
      }
      while (!ended && inFlight < count) {
        Slot& s = p.slots[next];
        ended = p.fill(s, readHere);
        if (s.size == 0 && !s.openTooLong && !s.readFailed) continue;
        p.submit(next);
        next = (next + 1) % count;
        ++inFlight;
        if (p.workers.empty()) break;
      }
      if (inFlight == 0) break;
      Slot& oldest = p.slots[head];
      p.awaitCut(head);
      p.commit(oldest, ch, lines, where);
      {
        std::lock_guard<std::mutex> lock(p.mutex);
        oldest.state = SlotState::kFree;
      }
      head = (head + 1) % count;
      --inFlight;
    }
  } catch (...) {
    p.drain();
    throw;
  }
  endInput(ch);
  return lines;
}

LogLines LogReader::readLineByLine(int ch, SourcePlace where) {
  LogLines lines;
  Text spill;
  while (!atEnd(ch, where)) {
    checkInterrupt();
    lines.counted = addNumbers(lines.counted, 1, where);
    ++lines.exact;
    checkInterrupt();
    std::string_view record = readLineView(ch, spill, where);
    checkInterrupt();
    processRecordLine(record, where);
    checkInterrupt();
  }
  return lines;
}

}  // namespace morvix
