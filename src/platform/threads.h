// Threads for the program's own work: how many CPUs the process may use, and
// a thread that takes no signal, so that an interrupt is always the main
// thread's to act on.
#ifndef MORVIX_PLATFORM_THREADS_H_
#define MORVIX_PLATFORM_THREADS_H_

#include <functional>
#include <thread>

namespace morvix::platform {

// The number of CPUs in the process's affinity mask (what `taskset` and
// cgroup cpusets leave it), at least 1.
int usableCpuCount();

// Tests may fix the count the program sees: `count` > 0 from now on, 0 the
// affinity mask again.
void setUsableCpuCount(int count);

// Starts `body` on a thread of its own with every signal blocked. Throws
// std::system_error when no thread can be had.
std::thread startQuietThread(std::function<void()> body);

}  // namespace morvix::platform

#endif  // MORVIX_PLATFORM_THREADS_H_
