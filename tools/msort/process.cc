#include "msort/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "msort/failure.h"
#include "msort/io.h"

namespace morvix::msort {

namespace {

constexpr uint64_t kMiB = 1 << 20;
// The deepest in-memory sort (200 nested distributions of 6 KiB each) with
// room to spare.
constexpr uint64_t kMainStack = 2 * kMiB;
constexpr size_t kMaxDescriptors = 65536;

// Bytes the process maps now (/proc/self/statm); a generous guess without
// /proc.
uint64_t mappedNow() {
  constexpr uint64_t kGuess = 16 * kMiB;
  int fd = retryOnEintr([] { return ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return kGuess;
  char text[128];
  ssize_t n = retryOnEintr([&] { return ::read(fd, text, sizeof(text) - 1); });
  ::close(fd);
  if (n <= 0) return kGuess;
  text[n] = '\0';
  char* end = nullptr;
  unsigned long long pages = std::strtoull(text, &end, 10);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  if (end == text || pageSize <= 0) return kGuess;
  return pages * static_cast<uint64_t>(pageSize);
}

// Allocations up to this size come from the C library's heap.
constexpr int kHeapBlockMost = 4 << 20;

// Stack of a new thread with its guard page, as the C library maps it.
uint64_t threadStack() {
  pthread_attr_t attr;
  size_t stack = 8 * kMiB;
  size_t guard = 4096;
  if (::pthread_attr_init(&attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &stack);
    ::pthread_attr_getguardsize(&attr, &guard);
    ::pthread_attr_destroy(&attr);
  }
  return stack + guard;
}

// Touches `bytes` of stack below the caller, so that the stack's mapping is
// that large from now on.
[[gnu::noinline]] void growStack(size_t bytes) {
  constexpr size_t kStep = 64 << 10;
  volatile char block[kStep];
  for (size_t i = 0; i < kStep; i += 4096) block[i] = 0;
  if (bytes > kStep) growStack(bytes - kStep);
  block[0] = block[kStep - 1];
}

size_t countOpenDescriptors(size_t limit) {
  const int dirFd =
      retryOnEintr([] { return ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  DIR* d = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr;
  if (d == nullptr && dirFd >= 0) ::close(dirFd);
  if (d != nullptr) {
    size_t open = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(d);
      if (entry == nullptr) {
        if (errno != EINTR) break;
        ::rewinddir(d);
        open = 0;
        continue;
      }
      if (entry->d_name[0] != '.') ++open;
    }
    ::closedir(d);
    return open > 0 ? open - 1 : 0;  // the directory's own descriptor
  }
  // Without /proc (or without a descriptor for it): ask every number.
  size_t open = 0;
  for (size_t fd = 0; fd < limit; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
  }
  return open;
}

}  // namespace

bool openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open, so the lowest free one is fd.
    int opened = retryOnEintr([] { return ::open("/dev/null", O_RDWR); });
    if (opened < 0) return false;
    if (opened != fd) {
      int moved = retryOnEintr([&] { return ::dup2(opened, fd); });
      ::close(opened);
      if (moved < 0) return false;
    }
  }
  return true;
}

Fit fitAddressSpace(uint64_t budget, unsigned threads, uint64_t room, uint64_t stack) {
  if (room < kLeastRoom) return Fit{kMinBudget, 1, false};
  uint64_t left = room - std::min(kFixedRoom, std::max(kLeastFixedRoom, room / 2));
  const uint64_t perThread = stack + kThreadRoom;
  const uint64_t extra = std::min<uint64_t>(threads - 1, left / 4 / perThread);
  left -= extra * perThread;
  return Fit{std::clamp<uint64_t>(left / 3 * 2, kMinBudget, budget),
             static_cast<unsigned>(1 + extra), true};
}

void fitToAddressSpace(Options& options) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
#if defined(__GLIBC__)
    // The buffers of the counting rounds (hundreds of a few hundred KiB)
    // come from the heap instead of a mapping each: mapped, their set-up
    // and their unmapping took a fifth of counting a 24 MB file on fifteen
    // threads. (Under a limit the heap is one arena, and mappings are what
    // it falls back to; it is left as it is.)
    ::mallopt(M_MMAP_THRESHOLD, kHeapBlockMost);
#endif
    return;
  }
#if defined(__GLIBC__)
  // Each thread that allocates would reserve an arena of 64 MiB of address
  // space; the threads allocate little, so they share one.
  ::mallopt(M_ARENA_MAX, 1);
#endif
  const uint64_t asLimit = limit.rlim_cur;
  uint64_t mapped = mappedNow();
  if (asLimit < mapped + kLeastRoom) {
    throw SortError(kExitNoMemory, "Speicher reicht nicht aus (Adressraum zu klein)");
  }
  // A stack that grows later, once the limit is reached, ends the process
  // with SIGSEGV; grown now, it counts as mapped.
  uint64_t stack = std::min(kMainStack, (asLimit - mapped) / 8);
  if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    stack = std::min<uint64_t>(stack, limit.rlim_cur / 2);
  }
  growStack(static_cast<size_t>(stack));
  mapped = mappedNow();
  Fit fit = fitAddressSpace(options.budget, options.threads,
                            asLimit > mapped ? asLimit - mapped : 0, threadStack());
  if (!fit.fits) throw SortError(kExitNoMemory, "Speicher reicht nicht aus (Adressraum zu klein)");
  options.budget = fit.budget;
  options.threads = fit.threads;
}

size_t descriptorsLeft() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 16;
  if (limit.rlim_cur < limit.rlim_max && limit.rlim_cur < kMaxDescriptors) {
    // More runs merged at once means fewer passes; the hard limit is ours.
    struct rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, kMaxDescriptors);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const size_t soft = limit.rlim_cur == RLIM_INFINITY
                          ? kMaxDescriptors
                          : static_cast<size_t>(std::min<rlim_t>(limit.rlim_cur, kMaxDescriptors));
  const size_t open = countOpenDescriptors(soft);
  return soft > open ? soft - open : 0;
}

}  // namespace morvix::msort
