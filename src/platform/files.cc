#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvix::platform {
namespace {

SysResult fromCall(std::int64_t value) {
  if (value < 0) return SysResult{0, errno};
  return SysResult{value, 0};
}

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
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return SysResult{0, errno};
    // O_NONBLOCK keeps a pipe or device planted under a log name from
    // hanging the open; such files are refused here, and regular files get
    // their ordinary blocking mode back.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return SysResult{0, EISDIR};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return SysResult{fd, 0};
  }

  SysResult read(int handle, void* buffer, std::size_t count) override {
    ssize_t n;
    do {
      n = ::read(handle, buffer, count);
    } while (n < 0 && errno == EINTR);
    return fromCall(n);
  }

  SysResult write(int handle, const void* buffer, std::size_t count) override {
    ssize_t n;
    do {
      n = ::write(handle, buffer, count);
    } while (n < 0 && errno == EINTR);
    return fromCall(n);
  }

  SysResult readAt(int handle, void* buffer, std::size_t count, std::int64_t offset) override {
    ssize_t n;
    do {
      n = ::pread(handle, buffer, count, offset);
    } while (n < 0 && errno == EINTR);
    return fromCall(n);
  }

  SysResult seek(int handle, std::int64_t offset) override {
    return fromCall(::lseek(handle, offset, SEEK_SET));
  }

  SysResult size(int handle) override {
    struct stat st;
    if (::fstat(handle, &st) != 0) return SysResult{0, errno};
    return SysResult{st.st_size, 0};
  }

  SysResult truncate(int handle, std::int64_t length) override {
    int r;
    do {
      r = ::ftruncate(handle, length);
    } while (r < 0 && errno == EINTR);
    return fromCall(r);
  }

  SysResult close(int handle) override {
    // A close interrupted by a signal has released the handle all the same;
    // repeating it could close a handle opened meanwhile.
    int r = ::close(handle);
    if (r < 0 && errno == EINTR) return SysResult{};
    return fromCall(r);
  }

  SysResult remove(const std::string& path) override { return fromCall(::unlink(path.c_str())); }

  bool mayWrite(const std::string& path) override { return ::access(path.c_str(), W_OK) == 0; }

  bool isDirectory(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
};

FileService* gFiles = nullptr;

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

FileService& systemFiles() {
  static PosixFiles posix;
  return posix;
}

FileService& files() { return gFiles ? *gFiles : systemFiles(); }

void setFiles(FileService* service) { gFiles = service; }

int lockWorkingDirectory() {
  // One lock per process: a new call moves it to the working directory of now.
  static int held = -1;
  if (held >= 0) ::close(held);
  held = -1;
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    int error = errno;
    ::close(fd);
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
