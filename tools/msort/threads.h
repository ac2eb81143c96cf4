// Threads of msort. Every thread starts with all signals blocked, so that the
// cleanup signals always find the main thread (tempfiles.h); a thread that
// the system refuses (no memory for its stack) has its work done by the
// thread that wanted it.
#ifndef MORVIX_MSORT_THREADS_H_
#define MORVIX_MSORT_THREADS_H_

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace morvix::msort {

// Starts a thread that runs f. When the system refuses the thread, f runs
// here and now, and the thread returned is not joinable: every caller waits
// for its threads' work in any case, so the work is only done in another
// order.
template <class F>
std::thread startThread(const F& f) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread t;
  bool started = true;
  try {
    t = std::thread(f);
  } catch (const std::system_error&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) f();
  return t;
}

// Threads started together and joined together, at the latest when the
// group ends (also when an exception leaves the scope).
class ThreadGroup {
 public:
  explicit ThreadGroup(size_t most) { threads_.reserve(most); }
  ~ThreadGroup() { join(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // REQUIRES: fewer than `most` threads started.
  template <class F>
  void start(const F& f) {
    threads_.push_back(startThread(f));
  }
  void join() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::vector<std::thread> threads_;
};

// Rethrows the first error stored, if any.
inline void rethrowFirst(const std::vector<std::exception_ptr>& errors) {
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

// Calls f(i) for every i in [0, n) on at most `threads` threads, this one
// among them, and waits for all; then rethrows the error of the first i
// that failed.
template <class F>
void forEachOnThreads(size_t n, size_t threads, const F& f) {
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> errors(n);
  auto work = [&] {
    for (size_t i; (i = next++) < n;) {
      try {
        f(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  const size_t workers = std::min(threads, n);
  ThreadGroup group(workers);
  for (size_t t = 1; t < workers; ++t) group.start(work);
  work();
  group.join();
  rethrowFirst(errors);
}

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_THREADS_H_
