#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <system_error>
#include <utility>

namespace morvix::platform {

namespace {
int gFixedCount = 0;
}  // namespace

void setUsableCpuCount(int count) { gFixedCount = count; }

int usableCpuCount() {
  if (gFixedCount > 0) return gFixedCount;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

std::thread startQuietThread(std::function<void()> body) {
  // The new thread inherits the mask in force when it is made: blocked
  // here, for the moment of its start only, and restored for the caller.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    std::thread thread(std::move(body));
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
}

}  // namespace morvix::platform
