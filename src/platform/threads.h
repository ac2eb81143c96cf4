// Threads for work that the program splits over the processors: how many it
// may use, and starting one that takes no signal.
#ifndef MORVIX_PLATFORM_THREADS_H_
#define MORVIX_PLATFORM_THREADS_H_

#include <functional>
#include <thread>

namespace morvix::platform {

// The processors the process may run on (its affinity mask, as taskset or a
// container sets it); at least 1.
int usableProcessorCount();

// Starts `work` on a thread of its own with every signal blocked, so that an
// interrupt always reaches the program's own thread and never cuts a call of
// the worker short. Throws std::system_error when no thread can be had.
std::thread startQuietThread(std::function<void()> work);

}  // namespace morvix::platform

#endif  // MORVIX_PLATFORM_THREADS_H_
