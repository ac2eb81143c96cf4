#include "platform/block_cache.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/streaming.h"
#include "platform/system_calls.h"
#include "platform/threads.h"

namespace morvix::platform {
namespace {

SysResult fromCall(std::int64_t value) {
  if (value < 0) return SysResult{0, errno};
  return SysResult{value, 0};
}

SysResult rawRead(int handle, void* buffer, std::size_t count) {
  return fromCall(sys::repeated([&] { return sys::read(handle, buffer, count); }));
}

SysResult rawWrite(int handle, const void* buffer, std::size_t count) {
  return fromCall(sys::repeated([&] { return sys::write(handle, buffer, count); }));
}

// The block is made on first use; without memory for it the handle simply
// goes straight to the kernel.
bool makeBlock(LineAlignedBytes& block) {
  if (block.empty()) block = LineAlignedBytes(BlockCache::kBlock);
  return !block.empty();
}

SysResult takeError(int& error) {
  SysResult failed{0, error};
  error = 0;
  return failed;
}

// Gives back room reserved beyond the end of the file. A hole punched there
// frees it on most file systems; ext4 leaves a hole beyond the end alone and
// frees that room only when the file is cut, so the file is also cut to the
// length it has.
void releaseUnusedRoom(int handle, off_t reservedEnd) {
  if (reservedEnd == 0) return;
  struct stat st;
  if (sys::repeated([&] { return sys::fstat(handle, &st); }) != 0 || st.st_size >= reservedEnd) {
    return;
  }
  sys::repeated([&] {
    return sys::fallocate(handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size,
                          reservedEnd - st.st_size);
  });
  sys::repeated([&] { return sys::ftruncate(handle, st.st_size); });
}

// Gives back what was read ahead, so the kernel's file position is the
// handle's own again.
void dropReadAhead(int handle, std::size_t& readBegin, std::size_t& readEnd) {
  if (readBegin == readEnd) return;
  sys::repeated(
      [&] { return sys::lseek(handle, -static_cast<off_t>(readEnd - readBegin), SEEK_CUR); });
  readBegin = readEnd = 0;
}

}  // namespace

BlockCache::~BlockCache() {
  for (Cached& c : caches_) {
    if (c.emptying) c.emptying->thread.join();
  }
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_one();
    writer_.join();  // after every job queued
  }
}

void BlockCache::opened(int handle, dev_t device, ino_t inode, bool forReading) {
  if (forReading) flushWritersOf(device, inode);
  if (static_cast<std::size_t>(handle) >= caches_.size()) {
    caches_.resize(static_cast<std::size_t>(handle) + 1);
  }
  Cached& c = caches_[static_cast<std::size_t>(handle)];
  if (c.emptying) c.emptying->thread.join();  // not reached: closing waits for it
  if (c.behind) waitBehind(handle, c);        // nor this
  c = Cached{};
  c.open = true;
  c.device = device;
  c.inode = inode;
}

SysResult BlockCache::read(int handle, void* buffer, std::size_t count) {
  Cached* c = cached(handle);
  if (!c) return rawRead(handle, buffer, count);
  if (c->readBegin == c->readEnd) {
    if (SysResult failed = settle(handle, *c); !failed.ok()) return failed;
    flushWritersOf(c->device, c->inode);
    if (count >= kBlock) return rawRead(handle, buffer, count);
    if (!makeBlock(c->block)) return rawRead(handle, buffer, count);
    SysResult got = rawRead(handle, c->block.data(), kBlock);
    if (!got.ok() || got.value == 0) return got;
    c->readBegin = 0;
    c->readEnd = static_cast<std::size_t>(got.value);
  }
  std::size_t n = std::min(count, c->readEnd - c->readBegin);
  std::memcpy(buffer, c->block.data() + c->readBegin, n);
  c->readBegin += n;
  return SysResult{static_cast<std::int64_t>(n), 0};
}

SysResult BlockCache::write(int handle, const void* buffer, std::size_t count) {
  Cached* c = cached(handle);
  if (!c) return rawWrite(handle, buffer, count);
  if (c->error != 0) return takeError(c->error);
  if (c->behind && failures_.load(std::memory_order_relaxed) != 0) {
    if (SysResult failed = waitBehind(handle, *c); !failed.ok()) return failed;
  }
  dropReadAhead(handle, c->readBegin, c->readEnd);
  if (c->emptying) {
    if (c->writeEnd + count <= c->emptyingRoom && makeBlock(c->block)) {
      // Room the emptying frees: gathered without a reservation.
      if (c->writeEnd == 0) {
        off_t at = sys::repeated([&] { return sys::lseek(handle, 0, SEEK_CUR); });
        if (at < 0) return SysResult{0, errno};
        c->blockOffset = at;
      }
      gather(*c, buffer, count);
      c->writeEnd += count;
      return SysResult{static_cast<std::int64_t>(count), 0};
    }
    if (SysResult failed = finishEmptying(handle, *c); !failed.ok()) return failed;
  }
  if (c->writeEnd + count > kBlock) {
    if (SysResult failed = writeOut(handle, *c); !failed.ok()) return failed;
  }
  if (count >= kBlock || !makeBlock(c->block) || !roomReserved(handle, *c, count)) {
    if (c->writeEnd > 0 || c->behind) {
      if (SysResult failed = flushWrites(handle, *c); !failed.ok()) return failed;
    }
    return rawWrite(handle, buffer, count);
  }
  gather(*c, buffer, count);
  c->writeEnd += count;
  return SysResult{static_cast<std::int64_t>(count), 0};
}

WriteRun BlockCache::writeBuffers(int handle, const void* buffers, std::size_t size,
                                  std::size_t n) {
  const auto* at = static_cast<const unsigned char*>(buffers);
  Cached* c = cached(handle);
  std::size_t done = 0;
  while (done < n) {
    if (std::size_t k = c ? gatherable(*c, size, n - done) : 0; k > 0) {
      gather(*c, at, k * size);
      c->writeEnd += k * size;
      at += k * size;
      done += k;
      continue;
    }
    SysResult written = write(handle, at, size);
    if (!written.ok() || written.value != static_cast<std::int64_t>(size)) {
      return WriteRun{done, written};
    }
    at += size;
    ++done;
  }
  return WriteRun{n, SysResult{}};
}

SysResult BlockCache::settle(int handle) {
  Cached* c = cached(handle);
  return c ? settle(handle, *c) : SysResult{};
}

SysResult BlockCache::truncate(int handle, std::int64_t length) {
  Cached* c = cached(handle);
  if (c) {
    if (SysResult failed = settle(handle, *c); !failed.ok()) return failed;
    if (length == 0 && startEmptying(handle, *c)) return SysResult{};
  }
  int r = sys::repeated([&] { return sys::ftruncate(handle, length); });
  if (c && r == 0) c->reservedEnd = std::min<off_t>(c->reservedEnd, length);
  return fromCall(r);
}

SysResult BlockCache::closing(int handle) {
  Cached* c = cached(handle);
  if (!c) return SysResult{};
  SysResult flushed = flushWrites(handle, *c);
  releaseUnusedRoom(handle, c->reservedEnd);
  *c = Cached{};
  return flushed;
}

void BlockCache::flushAll() {
  for (std::size_t fd = 0; fd < caches_.size(); ++fd) {
    Cached& c = caches_[fd];
    if (!c.open) continue;
    if (c.writeEnd > 0 || c.emptying || c.behind) {
      SysResult failed = flushWrites(static_cast<int>(fd), c);
      if (!failed.ok()) c.error = failed.error;
    }
    releaseUnusedRoom(static_cast<int>(fd), c.reservedEnd);
    c.reservedEnd = 0;
  }
}

BlockCache::Cached* BlockCache::cached(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= caches_.size()) return nullptr;
  Cached& c = caches_[static_cast<std::size_t>(handle)];
  return c.open ? &c : nullptr;
}

// Where a writer thread writes the blocks out, the kernel's copy of a block
// runs on another core, which holds the block's lines when it comes back
// for reuse: streaming stores spare the fetch of those lines. Where blocks
// go out on this thread, its own caches still hold the block for the
// kernel's copy, and a plain copy keeps it so.
void BlockCache::gather(Cached& c, const void* bytes, std::size_t count) {
  unsigned char* to = c.block.data() + c.writeEnd;
  if (behind_ == Behind::kOn) {
    copyStreaming(to, static_cast<const unsigned char*>(bytes), count);
  } else {
    std::memcpy(to, bytes, count);
  }
}

// How many of `most` writes of `size` bytes write would only copy into the
// handle's block: nothing to report or to give back, no emptying, and room
// in the block and in the room reserved behind what waits. The first write
// into an empty block asks the kernel for the position, and is left to write.
std::size_t BlockCache::gatherable(const Cached& c, std::size_t size, std::size_t most) const {
  if (c.error != 0 || (c.behind && failures_.load(std::memory_order_relaxed) != 0) ||
      c.readBegin != c.readEnd || c.emptying || c.writeEnd == 0 || size >= kBlock ||
      c.noReservation || lowOnSpace_) {
    return 0;
  }
  const off_t at = c.blockOffset + static_cast<off_t>(c.writeEnd);
  if (c.reservedEnd <= at) return 0;
  const std::size_t room =
      std::min(kBlock - c.writeEnd, static_cast<std::size_t>(c.reservedEnd - at));
  // Most runs fit whole (most are of one buffer): no division for those.
  return most * size <= room ? most : room / size;
}

// Starts emptying a large file in the background; false when the file is
// small (or no thread can be had), and the caller empties it itself.
bool BlockCache::startEmptying(int handle, Cached& c) {
  struct stat st;
  if (c.noReservation || lowOnSpace_ ||
      sys::repeated([&] { return sys::fstat(handle, &st); }) != 0 ||
      st.st_size < kEmptyInBackground) {
    return false;
  }
  auto emptying = std::make_unique<Emptying>();
  Emptying* work = emptying.get();
  // The thread takes no signal: an interrupt stays the program's own.
  try {
    emptying->thread = startQuietThread([work, handle] {
      int r = sys::repeated([&] { return sys::ftruncate(handle, 0); });
      work->error = r == 0 ? 0 : errno;
    });
  } catch (const std::system_error&) {
    return false;
  }
  c.emptying = std::move(emptying);
  c.emptyingRoom = static_cast<std::size_t>(
      std::min<std::int64_t>(kBlock, static_cast<std::int64_t>(st.st_blocks) * 512));
  c.reservedEnd = 0;
  return true;
}

// Waits for the emptying of the handle's file. What waited for it gets its
// reservation now, or goes straight out when none can be had; after a
// failed emptying it is dropped, since it would land on the old content.
SysResult BlockCache::finishEmptying(int handle, Cached& c) {
  if (!c.emptying) return SysResult{};
  c.emptying->thread.join();
  int error = c.emptying->error;
  c.emptying.reset();
  c.emptyingRoom = 0;
  if (error != 0) {
    c.writeEnd = 0;
    return SysResult{0, error};
  }
  if (c.writeEnd > 0 && !roomReserved(handle, c, 0)) {
    if (c.error != 0) return takeError(c.error);
    return flushWrites(handle, c);
  }
  return SysResult{};
}

// Whether the disk has room for `count` more bytes behind those waiting;
// reserves a block's worth when it has not.
bool BlockCache::roomReserved(int handle, Cached& c, std::size_t count) {
  if (c.noReservation || lowOnSpace_) return false;
  if (c.writeEnd == 0) {
    off_t at = sys::repeated([&] { return sys::lseek(handle, 0, SEEK_CUR); });
    if (at < 0) return false;
    c.blockOffset = at;
  }
  off_t end = c.blockOffset + static_cast<off_t>(c.writeEnd + count);
  if (end <= c.reservedEnd) return true;
  return reserve(handle, c, std::max(c.reservedEnd, c.blockOffset),
                 c.blockOffset + static_cast<off_t>(kBlock));
}

// Reserves the room from `from` to `until`; when the disk cannot give it,
// switches to writing straight (see giveBackAllRoom).
bool BlockCache::reserve(int handle, Cached& c, off_t from, off_t until) {
  int r = sys::repeated(
      [&] { return sys::fallocate(handle, FALLOC_FL_KEEP_SIZE, from, until - from); });
  if (r != 0) {
    if (errno == ENOSPC || errno == EDQUOT) {
      giveBackAllRoom();
    } else {
      c.noReservation = true;  // a file system that cannot reserve
    }
    return false;
  }
  c.reservedEnd = until;
  return true;
}

// The disk is nearly full: every waiting block goes out into the room
// reserved for it, the rest of that room is given back, and from now on
// every write goes straight to the kernel, which then says exactly which
// byte no longer fits.
void BlockCache::giveBackAllRoom() {
  lowOnSpace_ = true;
  for (std::size_t fd = 0; fd < caches_.size(); ++fd) {
    Cached& other = caches_[fd];
    if (!other.open) continue;
    SysResult failed = flushWrites(static_cast<int>(fd), other);
    if (!failed.ok()) other.error = failed.error;
    releaseUnusedRoom(static_cast<int>(fd), other.reservedEnd);
    other.reservedEnd = 0;
  }
}

// Writes the waiting bytes; what the kernel takes stays written, and a
// write that makes no progress is a full disk.
SysResult BlockCache::flushWrites(int handle, Cached& c) {
  if (c.emptying) {
    if (SysResult failed = finishEmptying(handle, c); !failed.ok()) return failed;
  }
  if (c.behind) {
    if (SysResult failed = waitBehind(handle, c); !failed.ok()) return failed;
  }
  if (c.error != 0) return takeError(c.error);
  if (c.writeEnd > 0) finishStreaming();
  std::size_t done = 0;
  while (done < c.writeEnd) {
    SysResult n = rawWrite(handle, c.block.data() + done, c.writeEnd - done);
    if (!n.ok() || n.value == 0) {
      c.writeEnd = 0;
      return SysResult{0, n.ok() ? ENOSPC : n.error};
    }
    done += static_cast<std::size_t>(n.value);
  }
  c.writeEnd = 0;
  return SysResult{};
}

void BlockCache::flushWritersOf(dev_t device, ino_t inode) {
  for (std::size_t fd = 0; fd < caches_.size(); ++fd) {
    Cached& c = caches_[fd];
    if (c.open && (c.writeEnd > 0 || c.emptying || c.behind) && c.device == device &&
        c.inode == inode) {
      SysResult failed = flushWrites(static_cast<int>(fd), c);
      if (!failed.ok()) c.error = failed.error;
    }
  }
}

SysResult BlockCache::settle(int handle, Cached& c) {
  dropReadAhead(handle, c.readBegin, c.readEnd);
  return flushWrites(handle, c);
}

// Writing behind pays only where the writer has a CPU of its own beside the
// run's thread and the workers that cut the lines; on one or two it costs.
bool BlockCache::writerRunning() {
  if (behind_ == Behind::kUntried) {
    behind_ = Behind::kOff;
    if (usableCpuCount() > 2) {
      // A block that would pass the limit on the size of a file goes out
      // here, so that EFBIG comes in the write it comes in now.
      struct rlimit limit;
      if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        fileSizeLimit_ = static_cast<off_t>(limit.rlim_cur);
      }
      try {
        writer_ = startQuietThread([this] { writeBehind(); });
        behind_ = Behind::kOn;
      } catch (const std::system_error&) {
      }
    }
  }
  return behind_ == Behind::kOn;
}

// A full block goes to the writer when its room is reserved, so that its
// write-out cannot meet a full disk; any other goes out here and now.
SysResult BlockCache::writeOut(int handle, Cached& c) {
  if (c.writeEnd == 0 || c.emptying || c.noReservation || lowOnSpace_ ||
      c.blockOffset + static_cast<off_t>(c.writeEnd) > c.reservedEnd || !writerRunning() ||
      c.blockOffset + static_cast<off_t>(c.writeEnd) > fileSizeLimit_) {
    return flushWrites(handle, c);
  }
  // The room for the next block is reserved before this one goes out: the
  // reservation takes the file's lock, as its write-out does. Without the
  // room, the disk is nearly full and this block has gone out here with
  // every other one.
  const off_t end = c.blockOffset + static_cast<off_t>(c.writeEnd);
  const off_t nextEnd = end + static_cast<off_t>(kBlock);
  if (c.reservedEnd < nextEnd && !reserve(handle, c, std::max(c.reservedEnd, end), nextEnd)) {
    return flushWrites(handle, c);
  }
  // The block to gather into next: one the writer is done with, or a new one
  // while fewer than kBlocksBehind are out.
  LineAlignedBytes next;
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return blocksOut_ < kBlocksBehind; });
    if (!freeBlocks_.empty()) {
      next = std::move(freeBlocks_.back());
      freeBlocks_.pop_back();
    }
  }
  if (!makeBlock(next)) return flushWrites(handle, c);
  // The position moves on as the write would have moved it: the next block
  // starts there, and so does anything that writes at the position.
  if (sys::repeated([&] { return sys::lseek(handle, end, SEEK_SET); }) != end) {
    return flushWrites(handle, c);
  }
  finishStreaming();  // the writer reads what was streamed into the block
  {
    std::lock_guard lock(mutex_);
    if (static_cast<std::size_t>(handle) >= lanes_.size()) {
      lanes_.resize(static_cast<std::size_t>(handle) + 1);
    }
    ++lanes_[static_cast<std::size_t>(handle)].out;
    ++blocksOut_;
    jobs_.push_back(Job{handle, std::move(c.block), c.writeEnd, c.blockOffset});
  }
  work_.notify_one();
  c.block = std::move(next);
  c.behind = true;
  c.writeEnd = 0;
  return SysResult{};
}

// Waits for the handle's blocks out with the writer. After a failure the
// handle stands as if the write-out had failed in the caller's thread: the
// file position where it stopped, nothing gathered since.
SysResult BlockCache::waitBehind(int handle, Cached& c) {
  int error = 0;
  off_t failedAt = 0;
  {
    std::unique_lock lock(mutex_);
    Lane& lane = lanes_[static_cast<std::size_t>(handle)];
    finished_.wait(lock, [&] { return lane.out == 0; });
    if (lane.error != 0) {
      error = lane.error;
      failedAt = lane.failedAt;
      lane.error = 0;
      failures_.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  c.behind = false;
  if (error == 0) return SysResult{};
  c.writeEnd = 0;
  sys::repeated([&] { return sys::lseek(handle, failedAt, SEEK_SET); });
  return SysResult{0, error};
}

// The writer's thread: the jobs in the order handed over, until the cache
// ends and none is left. After a failed block of a handle, the later ones of
// that handle are not written: the handle stops where the failure stopped it.
void BlockCache::writeBehind() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const bool failedBefore = lanes_[static_cast<std::size_t>(job.handle)].error != 0;
    lock.unlock();
    std::size_t done = 0;
    int error = 0;
    while (!failedBefore && done < job.size) {
      ssize_t n = sys::repeated([&] {
        return sys::pwrite(job.handle, job.block.data() + done, job.size - done,
                           job.offset + static_cast<off_t>(done));
      });
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;  // no progress: the disk is full
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    lock.lock();
    Lane& lane = lanes_[static_cast<std::size_t>(job.handle)];
    --lane.out;
    --blocksOut_;
    freeBlocks_.push_back(std::move(job.block));
    if (error != 0) {
      lane.error = error;
      lane.failedAt = job.offset + static_cast<off_t>(done);
      failures_.fetch_add(1, std::memory_order_relaxed);
    }
    finished_.notify_all();
  }
}

}  // namespace morvix::platform
