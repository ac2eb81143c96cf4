// Files by handle, as the program's channels use them: open, create, read,
// write, seek, truncate, close, and the removal of a file; the lock on the
// working directory; and plain writes to a descriptor.
//
// Every call reports the system's errno instead of failing: the platform
// tells what the system said, and the caller decides what it means (for a
// run: basis/system_errors.h). EINTR is retried inside. Handles are
// close-on-exec, so commands never inherit them. Tests may put a
// FileService of their own in place of the system's (for example one that
// fails the Nth write with ENOSPC).
#ifndef MORVIX_PLATFORM_FILES_H_
#define MORVIX_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvix::platform {

// What a call gave: a value (a handle, a byte count, a size) or an errno.
struct SysResult {
  std::int64_t value = 0;
  int error = 0;
  bool ok() const { return error == 0; }
};

// What a run of writes gave (FileService::writeBuffers): how many of them
// wrote all their bytes, and, when that is fewer than asked, the result of
// the one that did not (fewer bytes, or an errno).
struct WriteRun {
  std::size_t whole = 0;
  SysResult stopped;
};

enum class OpenMode {
  kRead,       // an existing file, for reading
  kWrite,      // an existing file, for writing only
  kReadWrite,  // an existing file, for reading and writing
  kCreate,     // a new, empty file for reading and writing; fails if it exists
};

class FileService {
 public:
  virtual ~FileService() = default;
  // Opens `path`; the value is the handle. Only regular files are opened:
  // anything else (a directory, a device, a pipe) gives EISDIR.
  virtual SysResult open(const std::string& path, OpenMode mode) = 0;
  // Reads up to `count` bytes; the value is the number read, 0 at the end.
  virtual SysResult read(int handle, void* buffer, std::size_t count) = 0;
  // Writes up to `count` bytes at the file position; the value is the
  // number written, which may be fewer.
  virtual SysResult write(int handle, const void* buffer, std::size_t count) = 0;
  // Writes `n` buffers of `size` bytes that lie back to back from `buffers`:
  // exactly what n calls of write, one per buffer in order, would do, where
  // the calls stop at the first that does not write all its bytes. The
  // default makes those calls; the system's gathers a run into its block in
  // one copy where each call would only have copied its bytes (below).
  // REQUIRES: size > 0.
  virtual WriteRun writeBuffers(int handle, const void* buffers, std::size_t size, std::size_t n);
  // Reads up to `count` bytes at `offset` without moving the file position.
  virtual SysResult readAt(int handle, void* buffer, std::size_t count, std::int64_t offset) = 0;
  // The same for a reader that reads a file ahead of its use on a thread of
  // its own: safe from that one thread while the handle stays open and the
  // caller's thread makes other calls. By default, and for the system's,
  // straight from the kernel, past the block cache (readAtDirect).
  virtual SysResult readAhead(int handle, void* buffer, std::size_t count, std::int64_t offset);
  virtual SysResult seek(int handle, std::int64_t offset) = 0;
  virtual SysResult size(int handle) = 0;
  virtual SysResult truncate(int handle, std::int64_t length) = 0;
  virtual SysResult close(int handle) = 0;
  virtual SysResult remove(const std::string& path) = 0;
  // Whether the process may write `path` (its mode, its file system).
  virtual bool mayWrite(const std::string& path) = 0;
  // Whether `path` names an existing directory.
  virtual bool isDirectory(const std::string& path) = 0;
};

// The file service in force: the system's, unless a test replaced it.
FileService& files();
// Puts `service` in force; nullptr puts the system's back. The caller keeps
// ownership and keeps the service alive while it is in force.
void setFiles(FileService* service);
// The system's own file service. It keeps a block cache per handle
// (platform/block_cache.h): reads and writes reach the kernel in blocks of
// 256 KiB, and a failed write-out is reported by the next call on its handle
// (a write, or the close).
FileService& systemFiles();
// Hands every block still waiting in the system's file service to the
// kernel, so another process sees what the program has written out.
void flushFileCaches();

// Reads up to `count` bytes of the file under `handle` at `offset` straight
// from the kernel, past the block cache and the file service in force: safe
// from any thread at once, for passes that read one file in pieces on
// several threads while the handle stays open. The value is the number read,
// 0 at the end. REQUIRES: `handle` is a descriptor, as the system's file
// service hands them out (and a test's service that passes calls on to it);
// a service of a test whose handles are not descriptors must keep files
// below the chunked pass's threshold (frequency/chunked_count.h).
SysResult readAtDirect(int handle, void* buffer, std::size_t count, std::int64_t offset);
// The size of the file under `handle` as the kernel has it, past the file
// service in force, as readAtDirect reads it. REQUIRES: as readAtDirect.
SysResult sizeDirect(int handle);

// Takes an exclusive lock on the working directory itself, held until the
// process ends, so that a second run in the same directory cannot touch the
// first one's work files. Returns 0, or the errno (EWOULDBLOCK while another
// run holds it). The lock is not inherited by commands.
int lockWorkingDirectory();

// Whether `path` names an existing directory (following links).
bool isDirectory(const std::string& path);

// Writes all of `bytes` to descriptor `fd`, as many calls as it takes.
// Returns 0, or the errno of the call that failed (ENOSPC for a write that
// made no progress).
int writeAll(int fd, std::string_view bytes);

// Closes descriptor `fd`. Returns 0, or the errno of a close that reports an
// error (a write-out that failed); a close interrupted by a signal has
// closed the descriptor all the same and counts as done.
int closeDescriptor(int fd);

}  // namespace morvix::platform

#endif  // MORVIX_PLATFORM_FILES_H_
