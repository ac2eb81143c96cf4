// The block cache of the system's file service: per handle, reads and writes
// reach the kernel in blocks of 256 KiB, as the disk buffers of the system
// the program was made for, while the channels above still hand over and ask
// for 512 bytes at a time.
//
// Contract (docs/platform.md describes it for users):
// - A write is gathered only where room on the disk has been reserved for it
//   (fallocate with FALLOC_FL_KEEP_SIZE, a block ahead). When the disk cannot
//   give that room, every waiting block of every handle goes out into the
//   room reserved for it, the rest is given back, and from then on every
//   write goes straight to the kernel: a full disk shows at the very write
//   that does not fit, with every byte before it on disk. A file system that
//   cannot reserve gets every write of that handle straight.
// - A full block whose room is reserved is written behind, where the process
//   may use more than two CPUs: a thread of the cache's own writes it at its
//   offset (pwrite), in the order handed over, while the caller gathers into
//   another block; the handle's file position moves past it at once, as if
//   written. At most kBlocksBehind blocks (2 MiB) are out at once, of every
//   handle together; a full block beyond them waits for one to be written.
//   Every call that needs the file as the kernel has it waits for the
//   handle's blocks first: a read, settle (so a read at an offset, a seek,
//   the size), truncate, closing, a write that goes straight to the kernel,
//   and a reader of the same file; flushAll, the low-space switch and the
//   destructor wait for every handle's. The room for a handle's next block
//   is reserved before a block goes out, so no block written behind can meet
//   a full disk; without reserved room (a nearly full disk, a file system
//   that cannot reserve, while a file is emptied), and for a block that
//   would pass the limit on a file's size (RLIMIT_FSIZE: EFBIG), blocks go
//   out on the caller's thread, as they do on one or two CPUs.
// - A write-out that fails all the same (a device error) is reported by the
//   next call on its handle: a write, a read, settle or closing. For a block
//   written behind that is the first such call after the failure, at the
//   latest one that waits for the handle's blocks (above). The handle's later
//   blocks are not written, what it gathered since is dropped, and its file
//   position is where the failed write-out stopped: as if the write-out had
//   failed in the call that handed the block over.
// - Emptying a file of 1 MiB or more (truncate to 0) runs on a thread of its
//   own. Meanwhile the handle gathers writes without a reservation, up to the
//   room the old content held (which the emptying frees); every other call on
//   the handle, every reader of the same file and flushAll wait for it. Its
//   failure is reported by the next call on the handle, and what gathered
//   meanwhile is dropped rather than written over the old content.
// - Room reserved and not used is given back at closing and by flushAll.
// - A reader of a file sees what the writers of the same file have handed
//   over (opened with forReading, and every read that needs the kernel).
// - A run of whole buffers (writeBuffers) is what its writes one by one
//   would be, every rule above the same. Where the writer runs, the cache
//   gathers with streaming stores (platform/streaming.h) into blocks on
//   cache-line boundaries, so that gathering does not fetch the lines of a
//   block the writer just read; elsewhere with a plain copy.
// Handles the cache was not told of go straight to the kernel. One thread:
// the cache itself is not safe for concurrent calls (its own threads aside).
#ifndef MORVIX_PLATFORM_BLOCK_CACHE_H_
#define MORVIX_PLATFORM_BLOCK_CACHE_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/streaming.h"

namespace morvix::platform {

class BlockCache {
 public:
  static constexpr std::size_t kBlock = 256 * 1024;
  // Files of at least this size are emptied on a thread of their own.
  static constexpr off_t kEmptyInBackground = 1 << 20;
  // Blocks written behind that may be out at once, of every handle together.
  static constexpr int kBlocksBehind = 8;

  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  // Waits for every emptying and every block written behind.
  ~BlockCache();

  // `handle` was just opened on the regular file (`device`, `inode`), at its
  // start. With `forReading`, what writers of the same file gathered goes
  // out first.
  void opened(int handle, dev_t device, ino_t inode, bool forReading);
  // Reads up to `count` bytes at the handle's position; 0 at the end.
  SysResult read(int handle, void* buffer, std::size_t count);
  // Writes `count` bytes at the handle's position: all of them, or as many
  // as the kernel took when the write went straight to it.
  SysResult write(int handle, const void* buffer, std::size_t count);
  // `n` writes of `size` bytes from `buffers` on, back to back, up to the
  // first that does not write all its bytes: what those calls of write
  // give, every rule above the same. The buffers that fit in the handle's
  // block and in the room reserved for it are gathered in one copy; the
  // write that fills the block, or needs room or the kernel, is an ordinary
  // write. REQUIRES: size > 0.
  WriteRun writeBuffers(int handle, const void* buffers, std::size_t size, std::size_t n);
  // Before a call that needs the file as the kernel has it (a read at an
  // offset, a seek, the size): nothing waiting, nothing read ahead.
  SysResult settle(int handle);
  // Cuts the file to `length`; emptying a large file goes on in the
  // background (see above).
  SysResult truncate(int handle, std::int64_t length);
  // Before `handle` is closed: writes out what waits, gives unused room back
  // and forgets the handle. Returns the failure of that write-out, or of an
  // earlier one that waited for this call.
  SysResult closing(int handle);
  // Hands every waiting block to the kernel and gives unused room back, so
  // another process sees every byte handed over and the disk as free as it
  // is. A failure waits for the next call on its handle.
  void flushAll();

 private:
  struct Emptying {
    std::thread thread;
    int error = 0;  // set by the thread, read after the join
  };

  struct Cached {
    bool open = false;
    dev_t device = 0;
    ino_t inode = 0;
    LineAlignedBytes block;
    std::size_t readBegin = 0, readEnd = 0;  // read ahead, not yet handed out
    std::size_t writeEnd = 0;                // handed over, not yet written
    off_t blockOffset = 0;                   // where the waiting bytes go
    off_t reservedEnd = 0;                   // room reserved up to here
    bool noReservation = false;              // the file system cannot reserve
    int error = 0;                           // a deferred failure of a write-out
    std::unique_ptr<Emptying> emptying;      // an emptying under way
    std::size_t emptyingRoom = 0;            // bytes that may wait for it
    bool behind = false;                     // blocks may be out to the writer
  };

  // A full block handed to the writer, to go to `offset`.
  struct Job {
    int handle = -1;
    LineAlignedBytes block;
    std::size_t size = 0;
    off_t offset = 0;
  };
  // The writer's side of a handle. Guarded by mutex_.
  struct Lane {
    int out = 0;         // its blocks queued or being written
    int error = 0;       // how a write-out of it failed
    off_t failedAt = 0;  // where that one stopped
  };
  enum class Behind { kUntried, kOn, kOff };

  Cached* cached(int handle);
  std::size_t gatherable(const Cached& c, std::size_t size, std::size_t most) const;
  void gather(Cached& c, const void* bytes, std::size_t count);
  bool startEmptying(int handle, Cached& c);
  SysResult finishEmptying(int handle, Cached& c);
  bool roomReserved(int handle, Cached& c, std::size_t count);
  bool reserve(int handle, Cached& c, off_t from, off_t until);
  void giveBackAllRoom();
  SysResult flushWrites(int handle, Cached& c);
  void flushWritersOf(dev_t device, ino_t inode);
  SysResult settle(int handle, Cached& c);
  bool writerRunning();
  SysResult writeOut(int handle, Cached& c);
  SysResult waitBehind(int handle, Cached& c);
  void writeBehind();

  std::vector<Cached> caches_;  // by handle
  bool lowOnSpace_ = false;

  Behind behind_ = Behind::kUntried;
  off_t fileSizeLimit_ = std::numeric_limits<off_t>::max();  // RLIMIT_FSIZE
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable work_;      // a job, or the end
  std::condition_variable finished_;  // a job done
  std::deque<Job> jobs_;
  std::vector<Lane> lanes_;                   // by handle
  int blocksOut_ = 0;                         // queued or being written, of every handle
  std::vector<LineAlignedBytes> freeBlocks_;  // written, for reuse
  bool stopping_ = false;
  std::atomic<int> failures_{0};  // lanes with a failure not yet taken
};

}  // namespace morvix::platform

#endif  // MORVIX_PLATFORM_BLOCK_CACHE_H_
