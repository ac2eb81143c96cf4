#include "platform/files.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/names.h"
#include "platform/system_calls.h"

namespace morvix::platform {
namespace {

std::string_view lastComponentOf(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

SysResult fromCall(std::int64_t value) {
  if (value < 0) return SysResult{0, errno};
  return SysResult{value, 0};
}

// The system's files, with a block cache of its own per handle, as the disk
// buffers of the system the program was made for: the channels above still
// ask for and hand over their 512 bytes at a time, but the kernel sees reads
// and writes of whole blocks.
//
// A write is taken into the cache only where room on the disk is reserved
// for it (fallocate), so a full disk still shows at the very write that does
// not fit: without a reservation the write goes straight to the kernel. Room
// reserved and not used is given back at the close. A write-out that fails
// all the same (a device error) is reported by the next call on its handle.
//
// Emptying a large file (truncation to 0, as an output channel does at its
// first write-out) gives all its pages back to the system, which takes the
// kernel a while; it runs on a thread of its own while the handle goes on
// gathering writes, up to the room the old content held (that room is free
// once the emptying is done). Every other call on the handle, every command
// and every reader of the file wait for it; its failure is reported by the
// next call on the handle, and what waited for it is then not written.
class PosixFiles final : public FileService {
 public:
  PosixFiles() = default;
  PosixFiles(const PosixFiles&) = delete;
  PosixFiles& operator=(const PosixFiles&) = delete;
  ~PosixFiles() override {
    for (Cached& c : caches_) {
      if (c.cut) c.cut->thread.join();
    }
  }

  SysResult open(const std::string& path, OpenMode mode) override {
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode) {
      case OpenMode::kRead: flags |= O_RDONLY; break;
      case OpenMode::kWrite: flags |= O_WRONLY; break;
      case OpenMode::kReadWrite: flags |= O_RDWR; break;
      case OpenMode::kCreate: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
    // A file the program writes is never reached through a symbolic link:
    // one planted under a work file's name must not make a run write into
    // the file it points to. Nor is a work file read through one: a link
    // planted as morvix.msr would make a run count, and publish, the lines
    // of a file the planter may not read. Logs may be links.
    if (mode != OpenMode::kRead || isWorkFileName(lastComponentOf(path))) flags |= O_NOFOLLOW;
    int fd = sys::repeated([&] { return sys::open(path.c_str(), flags, 0666); });
    if (fd < 0) {
      int error = errno;
      struct stat link;
      if (error == ELOOP && sys::repeated([&] { return sys::lstat(path.c_str(), &link); }) == 0 &&
          S_ISLNK(link.st_mode)) {
        error = EACCES;  // refused access, not a missing path
      }
      // A FIFO without a reader refuses a non-blocking open for writing:
      // not an ordinary file, as any other FIFO.
      if (error == ENXIO && sys::repeated([&] { return sys::lstat(path.c_str(), &link); }) == 0 &&
          !S_ISREG(link.st_mode)) {
        error = EISDIR;
      }
      return SysResult{0, error};
    }
    // O_NONBLOCK keeps a pipe or device planted under a log name from
    // hanging the open; such files are refused here, and regular files get
    // their ordinary blocking mode back.
    struct stat st;
    if (sys::repeated([&] { return sys::fstat(fd, &st); }) != 0) {
      int error = errno;
      sys::close(fd);
      return SysResult{0, error};
    }
    if (!S_ISREG(st.st_mode)) {
      sys::close(fd);
      return SysResult{0, EISDIR};
    }
    int status = sys::repeated([&] { return sys::fcntl(fd, F_GETFL); });
    if (status < 0 ||
        sys::repeated([&] { return sys::fcntl(fd, F_SETFL, status & ~O_NONBLOCK); }) < 0) {
      int error = errno;
      sys::close(fd);
      return SysResult{0, error};
    }
    // A reader sees what writers of the same file have handed over.
    if (mode == OpenMode::kRead) flushWritersOf(st.st_dev, st.st_ino);
    Cached& c = cacheFor(fd);
    if (c.cut) c.cut->thread.join();  // not reached: a close waits for it
    c = Cached{};
    c.open = true;
    c.device = st.st_dev;
    c.inode = st.st_ino;
    return SysResult{fd, 0};
  }

  SysResult read(int handle, void* buffer, std::size_t count) override {
    Cached* c = cached(handle);
    if (!c) return rawRead(handle, buffer, count);
    if (c->readBegin == c->readEnd) {
      if (SysResult failed = settle(handle, *c); !failed.ok()) return failed;
      flushWritersOf(c->device, c->inode);
      if (count >= kBlock) return rawRead(handle, buffer, count);
      if (!reserve(*c)) return rawRead(handle, buffer, count);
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

  SysResult write(int handle, const void* buffer, std::size_t count) override {
    Cached* c = cached(handle);
    if (!c) return rawWrite(handle, buffer, count);
    if (c->error != 0) return takeError(*c);
    dropReadAhead(handle, *c);
    if (c->cut) {
      if (c->writeEnd + count <= c->cutRoom && reserve(*c)) {
        // Room the emptying frees: gathered without a reservation.
        if (c->writeEnd == 0) {
          off_t at = sys::repeated([&] { return sys::lseek(handle, 0, SEEK_CUR); });
          if (at < 0) return SysResult{0, errno};
          c->blockOffset = at;
        }
        std::memcpy(c->block.data() + c->writeEnd, buffer, count);
        c->writeEnd += count;
        return SysResult{static_cast<std::int64_t>(count), 0};
      }
      if (SysResult failed = finishCut(handle, *c); !failed.ok()) return failed;
    }
    if (c->writeEnd + count > kBlock) {
      if (SysResult failed = flushWrites(handle, *c); !failed.ok()) return failed;
    }
    if (count >= kBlock || !reserve(*c) || !roomReserved(handle, *c, count)) {
      if (c->writeEnd > 0) {
        if (SysResult failed = flushWrites(handle, *c); !failed.ok()) return failed;
      }
      return rawWrite(handle, buffer, count);
    }
    std::memcpy(c->block.data() + c->writeEnd, buffer, count);
    c->writeEnd += count;
    return SysResult{static_cast<std::int64_t>(count), 0};
  }

  SysResult readAt(int handle, void* buffer, std::size_t count, std::int64_t offset) override {
    if (Cached* c = cached(handle)) {
      if (SysResult failed = settle(handle, *c); !failed.ok()) return failed;
    }
    return fromCall(sys::repeated([&] { return sys::pread(handle, buffer, count, offset); }));
  }

  SysResult seek(int handle, std::int64_t offset) override {
    if (Cached* c = cached(handle)) {
      if (SysResult failed = settle(handle, *c); !failed.ok()) return failed;
    }
    return fromCall(sys::repeated([&] { return sys::lseek(handle, offset, SEEK_SET); }));
  }

  SysResult size(int handle) override {
    if (Cached* c = cached(handle)) {
      if (SysResult failed = settle(handle, *c); !failed.ok()) return failed;
    }
    struct stat st;
    if (sys::repeated([&] { return sys::fstat(handle, &st); }) != 0) return SysResult{0, errno};
    return SysResult{st.st_size, 0};
  }

  SysResult truncate(int handle, std::int64_t length) override {
    if (Cached* c = cached(handle)) {
      if (SysResult failed = settle(handle, *c); !failed.ok()) return failed;
      if (length == 0 && startCut(handle, *c)) return SysResult{};
    }
    int r = sys::repeated([&] { return sys::ftruncate(handle, length); });
    if (Cached* c = cached(handle); c && r == 0) c->reservedEnd = std::min<off_t>(c->reservedEnd, length);
    return fromCall(r);
  }

  SysResult close(int handle) override {
    SysResult flushed;
    if (Cached* c = cached(handle)) {
      flushed = flushWrites(handle, *c);
      releaseUnusedRoom(handle, *c);
      *c = Cached{};
    }
    // A close interrupted by a signal has released the handle all the same;
    // repeating it could close a handle opened meanwhile.
    int r = sys::close(handle);
    if (!flushed.ok()) return flushed;
    if (r < 0 && errno == EINTR) return SysResult{};
    return fromCall(r);
  }

  SysResult remove(const std::string& path) override {
    return fromCall(sys::repeated([&] { return sys::unlink(path.c_str()); }));
  }

  bool mayWrite(const std::string& path) override {
    return sys::repeated([&] { return sys::access(path.c_str(), W_OK); }) == 0;
  }

  bool isDirectory(const std::string& path) override {
    struct stat st;
    return sys::repeated([&] { return sys::stat(path.c_str(), &st); }) == 0 && S_ISDIR(st.st_mode);
  }

  // Hands every waiting block to the kernel; a failure waits for the next
  // call on its handle.
  // Room reserved and not yet used is given back too, so another process
  // finds the disk as free as it would be without the cache.
  void flushAll() {
    for (std::size_t fd = 0; fd < caches_.size(); ++fd) {
      Cached& c = caches_[fd];
      if (!c.open) continue;
      if (c.writeEnd > 0 || c.cut) {
        SysResult failed = flushWrites(static_cast<int>(fd), c);
        if (!failed.ok()) c.error = failed.error;
      }
      releaseUnusedRoom(static_cast<int>(fd), c);
      c.reservedEnd = 0;
    }
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;

  struct Cut {
    std::thread thread;
    int error = 0;  // set by the thread, read after the join
  };

  struct Cached {
    bool open = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<unsigned char> block;
    std::size_t readBegin = 0, readEnd = 0;  // read ahead, not yet handed out
    std::size_t writeEnd = 0;                // handed over, not yet written
    off_t blockOffset = 0;                   // where the waiting bytes go
    off_t reservedEnd = 0;                   // room reserved up to here
    bool noReservation = false;              // the file system cannot reserve
    int error = 0;                           // a deferred failure of a write-out
    std::unique_ptr<Cut> cut;                // an emptying under way
    std::size_t cutRoom = 0;                 // bytes that may wait for it
  };

  // Files of at least this size are emptied on a thread of their own.
  static constexpr off_t kCutInBackground = 1 << 20;

  // Starts emptying a large file in the background; false when the file is
  // small (or no thread can be had), and the caller empties it itself.
  bool startCut(int handle, Cached& c) {
    struct stat st;
    if (c.noReservation || lowOnSpace_ ||
        sys::repeated([&] { return sys::fstat(handle, &st); }) != 0 ||
        st.st_size < kCutInBackground) {
      return false;
    }
    auto cut = std::make_unique<Cut>();
    Cut* work = cut.get();
    // The thread takes no signal: an interrupt stays the program's own.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
      cut->thread = std::thread([work, handle] {
        int r = sys::repeated([&] { return sys::ftruncate(handle, 0); });
        work->error = r == 0 ? 0 : errno;
      });
    } catch (const std::system_error&) {
      ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
      return false;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    c.cut = std::move(cut);
    c.cutRoom = static_cast<std::size_t>(
        std::min<std::int64_t>(kBlock, static_cast<std::int64_t>(st.st_blocks) * 512));
    c.reservedEnd = 0;
    return true;
  }

  // Waits for the emptying of the handle's file. What waited for it gets its
  // reservation now, or goes straight out when none can be had; after a
  // failed emptying it is dropped, since it would land on the old content.
  SysResult finishCut(int handle, Cached& c) {
    if (!c.cut) return SysResult{};
    c.cut->thread.join();
    int error = c.cut->error;
    c.cut.reset();
    c.cutRoom = 0;
    if (error != 0) {
      c.writeEnd = 0;
      return SysResult{0, error};
    }
    if (c.writeEnd > 0 && !roomReserved(handle, c, 0)) {
      if (c.error != 0) return takeError(c);
      return flushWrites(handle, c);
    }
    return SysResult{};
  }

  // Whether the disk has room for `count` more bytes behind those waiting;
  // reserves a block's worth when it has not.
  bool roomReserved(int handle, Cached& c, std::size_t count) {
    if (c.noReservation || lowOnSpace_) return false;
    if (c.writeEnd == 0) {
      off_t at = sys::repeated([&] { return sys::lseek(handle, 0, SEEK_CUR); });
      if (at < 0) return false;
      c.blockOffset = at;
    }
    off_t end = c.blockOffset + static_cast<off_t>(c.writeEnd + count);
    if (end <= c.reservedEnd) return true;
    off_t from = std::max(c.reservedEnd, c.blockOffset);
    off_t until = c.blockOffset + static_cast<off_t>(kBlock);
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
  void giveBackAllRoom() {
    lowOnSpace_ = true;
    for (std::size_t fd = 0; fd < caches_.size(); ++fd) {
      Cached& other = caches_[fd];
      if (!other.open) continue;
      SysResult failed = flushWrites(static_cast<int>(fd), other);
      if (!failed.ok()) other.error = failed.error;
      releaseUnusedRoom(static_cast<int>(fd), other);
      other.reservedEnd = 0;
    }
  }

  // Gives back room reserved beyond the end of the file.
  static void releaseUnusedRoom(int handle, Cached& c) {
    if (c.reservedEnd == 0) return;
    struct stat st;
    if (sys::repeated([&] { return sys::fstat(handle, &st); }) != 0 ||
        st.st_size >= c.reservedEnd) {
      return;
    }
    sys::repeated([&] {
      return sys::fallocate(handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size,
                            c.reservedEnd - st.st_size);
    });
  }

  Cached& cacheFor(int fd) {
    if (static_cast<std::size_t>(fd) >= caches_.size()) caches_.resize(static_cast<std::size_t>(fd) + 1);
    return caches_[static_cast<std::size_t>(fd)];
  }

  Cached* cached(int fd) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= caches_.size()) return nullptr;
    Cached& c = caches_[static_cast<std::size_t>(fd)];
    return c.open ? &c : nullptr;
  }

  // The block is made on first use; without memory for it the handle simply
  // goes straight to the kernel.
  static bool reserve(Cached& c) {
    if (!c.block.empty()) return true;
    try {
      c.block.resize(kBlock);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  static SysResult takeError(Cached& c) {
    SysResult failed{0, c.error};
    c.error = 0;
    return failed;
  }

  static SysResult rawRead(int handle, void* buffer, std::size_t count) {
    return fromCall(sys::repeated([&] { return sys::read(handle, buffer, count); }));
  }

  static SysResult rawWrite(int handle, const void* buffer, std::size_t count) {
    return fromCall(sys::repeated([&] { return sys::write(handle, buffer, count); }));
  }

  // Writes the waiting bytes; what the kernel takes stays written, and a
  // write that makes no progress is a full disk.
  SysResult flushWrites(int handle, Cached& c) {
    if (c.cut) {
      if (SysResult failed = finishCut(handle, c); !failed.ok()) return failed;
    }
    if (c.error != 0) return takeError(c);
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

  // Gives back what was read ahead, so the kernel's file position is the
  // handle's own again.
  static void dropReadAhead(int handle, Cached& c) {
    if (c.readBegin == c.readEnd) return;
    sys::repeated(
        [&] { return sys::lseek(handle, -static_cast<off_t>(c.readEnd - c.readBegin), SEEK_CUR); });
    c.readBegin = c.readEnd = 0;
  }

  // Before a call that needs the file as it stands: nothing waiting, nothing
  // read ahead.
  SysResult settle(int handle, Cached& c) {
    dropReadAhead(handle, c);
    return flushWrites(handle, c);
  }

  void flushWritersOf(dev_t device, ino_t inode) {
    for (std::size_t fd = 0; fd < caches_.size(); ++fd) {
      Cached& c = caches_[fd];
      if (c.open && (c.writeEnd > 0 || c.cut) && c.device == device && c.inode == inode) {
        SysResult failed = flushWrites(static_cast<int>(fd), c);
        if (!failed.ok()) c.error = failed.error;
      }
    }
  }

  std::vector<Cached> caches_;
  bool lowOnSpace_ = false;
};

FileService* gFiles = nullptr;

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

PosixFiles& posixFiles() {
  static PosixFiles posix;
  return posix;
}

}  // namespace

FileService& systemFiles() { return posixFiles(); }

void flushFileCaches() { posixFiles().flushAll(); }

FileService& files() { return gFiles ? *gFiles : systemFiles(); }

void setFiles(FileService* service) { gFiles = service; }

int lockWorkingDirectory() {
  // One lock per process: a new call moves it to the working directory of now.
  static int held = -1;
  if (held >= 0) sys::close(held);
  held = -1;
  int fd = sys::repeated([] { return sys::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  int r = sys::repeated([&] { return sys::flock(fd, LOCK_EX | LOCK_NB); });
  if (r < 0) {
    int error = errno;
    sys::close(fd);
    return error;
  }
  held = fd;
  return 0;
}

int errorNumberOf(int error, FileCall call, const std::string& path) {
  switch (error) {
    case ENOENT:
      if (call == FileCall::kRead || call == FileCall::kWrite || call == FileCall::kClose) return 75;
      return files().isDirectory(directoryOf(path)) ? 53 : 76;
    case ENOTDIR:
    case ELOOP:
      return 76;
    case ENAMETOOLONG:
      return 64;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 75;
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
      return 70;
    case ENOSPC:
    case EDQUOT:
      if (call == FileCall::kWrite || call == FileCall::kClose) return 61;
      return 67;
    case EFBIG:
      return 61;
    case EMFILE:
    case ENFILE:
      if (call == FileCall::kOpenInput) return 53;
      if (call == FileCall::kOpenAppend) return 75;
      return 67;
    case ENOMEM:
      return 7;
    case EIO:
      return call == FileCall::kWrite || call == FileCall::kClose ? 25 : 57;
    case ENXIO:
    case ENODEV:
      return 68;
    case ENOMEDIUM:
      return 71;
    case EMEDIUMTYPE:
      return 72;
    default:
      break;
  }
  switch (call) {
    case FileCall::kOpenInput:
    case FileCall::kRemove:
      return 53;
    case FileCall::kOpenOutput:
    case FileCall::kCreate:
      return 67;
    default:
      return 75;
  }
}

}  // namespace morvix::platform
