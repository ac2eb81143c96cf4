// The cores a run may use, and threads for work beside the run's own thread:
// pure computation on memory the caller hands over. Everything else of the
// basis (channels, console, run errors, the interrupt) stays the run's own
// thread's, and a worker thread takes no signal.
#ifndef MORVIX_BASIS_WORKERS_H_
#define MORVIX_BASIS_WORKERS_H_

#include <functional>
#include <thread>

namespace morvix {

// The number of CPUs the process may run on (its affinity mask), at least 1.
int usableCores();

// Starts `body` on a thread of its own with every signal blocked. Throws
// std::system_error when no thread can be had.
std::thread startWorker(std::function<void()> body);

}  // namespace morvix

#endif  // MORVIX_BASIS_WORKERS_H_
