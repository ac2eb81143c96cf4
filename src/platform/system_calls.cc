/*
 * Passes each call on to the system, and lets a test make one chosen call fail instead. Except for
 * close, every wrapper first asks failed(), which counts calls of the chosen kind and, at the
 * chosen one, sets errno and has the wrapper return its failure value without entering the system.
 * failCall sets up the choice in shared atomics, and failureStruck and callsSeen read back what
 * happened.
 */
#include "platform/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace morvix::platform::sys {
namespace {

// Counted only while a test has chosen a call; the emptying and the writing thread of the file
// service make calls too, hence atomics.
std::atomic<int> gChosenKind{-1};
std::atomic<int> gChosenNth{0};
std::atomic<int> gChosenError{EINTR};
std::atomic<int> gSeen{0};
std::atomic<bool> gStruck{false};

// Decides whether this call is the one to fail. With nothing chosen, the kind is -1, which equals
// no Call value, so the function returns before counting.
bool failed(Call kind) {
  if (gChosenKind.load(std::memory_order_relaxed) != static_cast<int>(kind)) return false;
  // fetch_add returns the old count, hence the + 1. Equality strikes just once: with nth 2, the
  // first call goes through, the second fails, and a retry by `repeated` is the third and reaches
  // the system.
  if (gSeen.fetch_add(1, std::memory_order_relaxed) + 1 != gChosenNth.load()) return false;
  gStruck = true;
  errno = gChosenError;
  return true;
}

}  // namespace

// Counting is switched off first and on again last, so that the fields are changed while no kind
// is chosen. An nth of 0 leaves it off.
void failCall(Call kind, int nth, int error) {
  gChosenKind = -1;
  gSeen = 0;
  gStruck = false;
  gChosenNth = nth;
  gChosenError = error;
  if (nth > 0) gChosenKind = static_cast<int>(kind);
}

bool failureStruck() { return gStruck; }

int callsSeen() { return gSeen; }

int open(const char* path, int flags, mode_t mode) {
  return failed(Call::kOpen) ? -1 : ::open(path, flags, mode);
}

ssize_t read(int fd, void* buffer, std::size_t count) {
  return failed(Call::kRead) ? -1 : ::read(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, std::size_t count) {
  return failed(Call::kWrite) ? -1 : ::write(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  return failed(Call::kReadAt) ? -1 : ::pread(fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  return failed(Call::kWriteAt) ? -1 : ::pwrite(fd, buffer, count, offset);
}

off_t lseek(int fd, off_t offset, int whence) {
  return failed(Call::kSeek) ? -1 : ::lseek(fd, offset, whence);
}

// The four stat wrappers share one kind and so one count: an fstat followed by an lstat makes two.
int fstat(int fd, struct stat* info) { return failed(Call::kStat) ? -1 : ::fstat(fd, info); }

int stat(const char* path, struct stat* info) {
  return failed(Call::kStat) ? -1 : ::stat(path, info);
}

int lstat(const char* path, struct stat* info) {
  return failed(Call::kStat) ? -1 : ::lstat(path, info);
}

int fstatat(int dirFd, const char* name, struct stat* info, int flags) {
  return failed(Call::kStat) ? -1 : ::fstatat(dirFd, name, info, flags);
}

int fcntl(int fd, int command, int argument) {
  return failed(Call::kControl) ? -1 : ::fcntl(fd, command, argument);
}

int ftruncate(int fd, off_t length) {
  return failed(Call::kTruncate) ? -1 : ::ftruncate(fd, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  return failed(Call::kAllocate) ? -1 : ::fallocate(fd, mode, offset, length);
}

int unlink(const char* path) { return failed(Call::kUnlink) ? -1 : ::unlink(path); }

int access(const char* path, int mode) { return failed(Call::kAccess) ? -1 : ::access(path, mode); }

// As with the system's call, the result is the number of bytes and the buffer gets no terminating
// null.
ssize_t readlink(const char* path, char* buffer, std::size_t size) {
  return failed(Call::kReadLink) ? -1 : ::readlink(path, buffer, size);
}

DIR* opendir(const char* path) { return failed(Call::kOpenDirectory) ? nullptr : ::opendir(path); }

dirent* readdir(DIR* dir) {
  // Must come before failed(), which sets errno for a simulated failure; clearing it afterwards
  // would make that look like the end of the directory.
  errno = 0;
  // The directory's position has not moved: the next call reads the same entries again.
  return failed(Call::kReadDirectory) ? nullptr : ::readdir(dir);
}

char* getcwd(char* buffer, std::size_t size) {
  return failed(Call::kWorkingDirectory) ? nullptr : ::getcwd(buffer, size);
}

int flock(int fd, int operation) { return failed(Call::kLock) ? -1 : ::flock(fd, operation); }

int spawn(pid_t* pid, const char* path, const posix_spawnattr_t* attributes, char* const argv[],
          char* const envp[]) {
  if (failed(Call::kSpawn)) return -1;
  // posix_spawn returns the error number itself, a positive value that `repeated` would take for
  // success. It is moved to errno: a result of ENOENT becomes -1 with errno ENOENT.
  int failed = ::posix_spawn(pid, path, nullptr, attributes, argv, envp);
  if (failed == 0) return 0;
  errno = failed;
  return -1;
}

// An interrupted wait has not collected the child, so the same call can be made again.
pid_t waitpid(pid_t pid, int* status, int options) {
  return failed(Call::kWait) ? -1 : ::waitpid(pid, status, options);
}

int dup2(int from, int to) { return failed(Call::kDuplicate) ? -1 : ::dup2(from, to); }

int execve(const char* path, char* const argv[], char* const envp[]) {
  return failed(Call::kExecute) ? -1 : ::execve(path, argv, envp);
}

int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  return failed(Call::kSignalAction) ? -1 : ::sigaction(signal, action, old);
}

int isatty(int fd) {
  // Failure is 0 here, not -1, so callers that want a retry must pass `zeroFails` to `repeated`.
  if (failed(Call::kTerminal)) return 0;
  // Clears an EINTR left by an earlier call, so that `repeated` judges only what this one reports.
  errno = 0;
  return ::isatty(fd);
}

int tcgetattr(int fd, struct termios* settings) {
  return failed(Call::kTerminal) ? -1 : ::tcgetattr(fd, settings);
}

int tcsetattr(int fd, int when, const struct termios* settings) {
  return failed(Call::kTerminal) ? -1 : ::tcsetattr(fd, when, settings);
}

int tcflush(int fd, int queue) { return failed(Call::kTerminal) ? -1 : ::tcflush(fd, queue); }

// The time left after an interruption is not handed back, so a repeated call sleeps the full
// duration again.
int nanosleep(const struct timespec* duration) {
  return failed(Call::kSleep) ? -1 : ::nanosleep(duration, nullptr);
}

// Has no Call kind, so failCall cannot choose it and it is never counted.
int close(int fd) { return ::close(fd); }

}  // namespace morvix::platform::sys
