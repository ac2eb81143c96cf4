// Worker threads for a pass that splits its work over the processors: how
// many the run may use, and starting one. A worker takes no signal, so an
// interrupt stays with the run's own thread, and raises no run error: what
// fails on a worker is handed to the run's thread, which raises it there.
#ifndef MORVIX_BASIS_WORKERS_H_
#define MORVIX_BASIS_WORKERS_H_

#include <functional>
#include <thread>

namespace morvix {

// The processors the process may run on (its affinity mask); at least 1.
int usableProcessorCount();

// Starts `work` on a worker thread. Throws std::system_error when no thread
// can be had.
std::thread startWorker(std::function<void()> work);

}  // namespace morvix

#endif  // MORVIX_BASIS_WORKERS_H_
