// The system calls of the platform layer and of morvix-shell, each behind a function of its
// own here, and `repeated`, which makes a call again for as long as a signal interrupts it.
//
// A signal never turns into a failure: every call that the system may interrupt (EINTR) is
// made through `repeated`, except close, whose handle is released all the same. Tests may
// have the Nth call of one kind fail, with EINTR as a signal arriving at that moment would
// make it (to find a call that is not repeated), or with another errno.
#ifndef MORVIX_PLATFORM_SYSTEM_CALLS_H_
#define MORVIX_PLATFORM_SYSTEM_CALLS_H_

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <type_traits>

namespace morvix::platform::sys {

enum class Call {
  kOpen,
  kRead,
  kWrite,
  kReadAt,
  kWriteAt,
  kSeek,
  kStat,     // stat, lstat, fstat, fstatat
  kControl,  // fcntl
  kTruncate,
  kAllocate,
  kUnlink,
  kAccess,
  kReadLink,
  kOpenDirectory,
  kReadDirectory,
  kWorkingDirectory,
  kLock,
  kSpawn,
  kWait,
  kDuplicate,
  kExecute,
  kSignalAction,
  kTerminal,  // isatty, tcgetattr, tcsetattr, tcflush
  kSleep,
};
inline constexpr int kCallKinds = static_cast<int>(Call::kSleep) + 1;

// For tests: the `nth` call of `kind` from now on (counted from 1) fails with `error` without
// reaching the system; 0 stops it. Calls of other kinds are not counted.
void failCall(Call kind, int nth, int error = EINTR);
// Whether the chosen call has come since failCall.
bool failureStruck();
// How many calls of the chosen kind have been made since failCall.
int callsSeen();

int open(const char* path, int flags, mode_t mode = 0);
ssize_t read(int fd, void* buffer, std::size_t count);
ssize_t write(int fd, const void* buffer, std::size_t count);
ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset);
ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset);
off_t lseek(int fd, off_t offset, int whence);
int fstat(int fd, struct stat* info);
int stat(const char* path, struct stat* info);
int lstat(const char* path, struct stat* info);
int fstatat(int dirFd, const char* name, struct stat* info, int flags);
int fcntl(int fd, int command, int argument = 0);
int ftruncate(int fd, off_t length);
int fallocate(int fd, int mode, off_t offset, off_t length);
int unlink(const char* path);
int access(const char* path, int mode);
ssize_t readlink(const char* path, char* buffer, std::size_t size);
DIR* opendir(const char* path);
// Sets errno to 0 first, so the end of the directory (nullptr, errno 0) is told from a failure.
dirent* readdir(DIR* dir);
char* getcwd(char* buffer, std::size_t size);
int flock(int fd, int operation);
// Returns -1 with errno set when the program could not be started, unlike posix_spawn.
int spawn(pid_t* pid, const char* path, const posix_spawnattr_t* attributes, char* const argv[],
          char* const envp[]);
pid_t waitpid(pid_t pid, int* status, int options);
int dup2(int from, int to);
int execve(const char* path, char* const argv[], char* const envp[]);
int sigaction(int signal, const struct sigaction* action, struct sigaction* old);
// 1 when `fd` is a terminal; 0 with errno set otherwise.
int isatty(int fd);
int tcgetattr(int fd, struct termios* settings);
int tcsetattr(int fd, int when, const struct termios* settings);
int tcflush(int fd, int queue);
int nanosleep(const struct timespec* duration);
// Not repeated: the handle is released even when the close is interrupted.
int close(int fd);

// Makes `call` again while it fails with EINTR. A failure is a negative number, or a null
// pointer, or 0 from isatty (pass `zeroFails`).
template <class Function>
auto repeated(Function call, bool zeroFails = false) {
  for (;;) {
    auto result = call();
    bool failed;
    if constexpr (std::is_pointer_v<decltype(result)>) {
      failed = result == nullptr;
    } else {
      failed = result < 0 || (zeroFails && result == 0);
    }
    if (!failed || errno != EINTR) return result;
  }
}

}  // namespace morvix::platform::sys

#endif  // MORVIX_PLATFORM_SYSTEM_CALLS_H_
