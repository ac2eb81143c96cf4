#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/block_cache.h"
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

// The system's files. Reads and writes go through a block cache of their
// own (platform/block_cache.h), which every call that needs the file as the
// kernel has it settles first.
class PosixFiles final : public FileService {
 public:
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
    cache_.opened(fd, st.st_dev, st.st_ino, /*forReading=*/mode == OpenMode::kRead);
    return SysResult{fd, 0};
  }

  SysResult read(int handle, void* buffer, std::size_t count) override {
    return cache_.read(handle, buffer, count);
  }

  SysResult write(int handle, const void* buffer, std::size_t count) override {
    return cache_.write(handle, buffer, count);
  }

  WriteRun writeBuffers(int handle, const void* buffers, std::size_t size, std::size_t n) override {
    return cache_.writeBuffers(handle, buffers, size, n);
  }

  SysResult readAt(int handle, void* buffer, std::size_t count, std::int64_t offset) override {
    if (SysResult failed = cache_.settle(handle); !failed.ok()) return failed;
    return fromCall(sys::repeated([&] { return sys::pread(handle, buffer, count, offset); }));
  }

  SysResult seek(int handle, std::int64_t offset) override {
    if (SysResult failed = cache_.settle(handle); !failed.ok()) return failed;
    return fromCall(sys::repeated([&] { return sys::lseek(handle, offset, SEEK_SET); }));
  }

  SysResult size(int handle) override {
    if (SysResult failed = cache_.settle(handle); !failed.ok()) return failed;
    struct stat st;
    if (sys::repeated([&] { return sys::fstat(handle, &st); }) != 0) return SysResult{0, errno};
    return SysResult{st.st_size, 0};
  }

  SysResult truncate(int handle, std::int64_t length) override {
    return cache_.truncate(handle, length);
  }

  SysResult close(int handle) override {
    SysResult flushed = cache_.closing(handle);
    int closed = closeDescriptor(handle);
    if (!flushed.ok()) return flushed;
    return SysResult{0, closed};
  }

  SysResult remove(const std::string& path) override {
    return fromCall(sys::repeated([&] { return sys::unlink(path.c_str()); }));
  }

  bool mayWrite(const std::string& path) override {
    return sys::repeated([&] { return sys::access(path.c_str(), W_OK); }) == 0;
  }

  bool isDirectory(const std::string& path) override { return platform::isDirectory(path); }

  void flushAll() { cache_.flushAll(); }

 private:
  BlockCache cache_;
};

FileService* gFiles = nullptr;

PosixFiles& posixFiles() {
  static PosixFiles posix;
  return posix;
}

}  // namespace

SysResult FileService::readAhead(int handle, void* buffer, std::size_t count, std::int64_t offset) {
  return readAtDirect(handle, buffer, count, offset);
}

WriteRun FileService::writeBuffers(int handle, const void* buffers, std::size_t size,
                                   std::size_t n) {
  const auto* at = static_cast<const unsigned char*>(buffers);
  for (std::size_t i = 0; i < n; ++i, at += size) {
    SysResult written = write(handle, at, size);
    if (!written.ok() || written.value != static_cast<std::int64_t>(size))
      return WriteRun{i, written};
  }
  return WriteRun{n, SysResult{}};
}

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

SysResult readAtDirect(int handle, void* buffer, std::size_t count, std::int64_t offset) {
  return fromCall(sys::repeated([&] { return sys::pread(handle, buffer, count, offset); }));
}

SysResult sizeDirect(int handle) {
  struct stat st;
  if (sys::repeated([&] { return sys::fstat(handle, &st); }) != 0) return SysResult{0, errno};
  return SysResult{st.st_size, 0};
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return sys::repeated([&] { return sys::stat(path.c_str(), &st); }) == 0 && S_ISDIR(st.st_mode);
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = sys::repeated([&] { return sys::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;  // a write that makes no progress: the disk is full
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int closeDescriptor(int fd) {
  // A close interrupted by a signal has released the handle all the same;
  // repeating it could close a handle opened meanwhile.
  if (sys::close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

}  // namespace morvix::platform
