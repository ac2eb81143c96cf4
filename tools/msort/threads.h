// Threads of msort. Every thread starts with all signals blocked but SIGBUS,
// so that the cleanup signals always find the main thread (tempfiles.h); a
// thread that the system refuses (no memory for its stack) has its work done
// by the thread that wanted it.
#ifndef MORVIX_MSORT_THREADS_H_
#define MORVIX_MSORT_THREADS_H_

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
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
  // A counting thread reads a mapped input: when the file shrinks, its read
  // faults with SIGBUS, which the system would deliver with the default
  // action (a killed process) were it blocked. The handler ends msort with a
  // read error from any thread.
  sigdelset(&all, SIGBUS);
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

// Threads kept for the whole sort, for work whose rounds are too short to
// start threads for each: run() calls f(i) for every i in [0, n) on the
// crew's threads and this one, as forEachOnThreads does. Helpers are started
// when a round first needs them, at most threads - 1, and kept until stop()
// or the end of the crew; a thread that the system refuses is left out, and
// this thread then does its share.
class Crew {
 public:
  explicit Crew(size_t threads) : most_(threads > 0 ? threads - 1 : 0) { helpers_.reserve(most_); }
  ~Crew() { stop(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  template <class F>
  void run(size_t n, const F& f) {
    if (n == 1) {
      f(0);  // this thread alone: no helper is woken
      return;
    }
    begin(n, f);
    finish();
  }
  // Hands out f(0) .. f(n - 1) to the helpers and returns at once: this
  // thread may do other work before finish(), which does what the helpers
  // have not taken. `f` must live until finish() or abandon().
  // REQUIRES: no round begun and not finished.
  template <class F>
  void begin(size_t n, const F& f) {
    errors_.assign(n, nullptr);
    task_ = [&f, this](size_t i) {
      try {
        f(i);
      } catch (...) {
        errors_[i] = std::current_exception();
      }
    };
    n_ = n;
    next_ = 0;
    if (n == 0) return;
    startHelpers(n);
    if (helpers_.empty()) return;
    {
      std::lock_guard lock(mutex_);
      busy_ = helpers_.size();
      ++round_;
    }
    work_.notify_all();
  }
  // Does what the helpers have not taken yet, waits for them, and rethrows
  // the error of the first i that failed.
  void finish() {
    take();
    wait();
    rethrowFirst(errors_);
  }
  // Leaves what the helpers have not taken yet undone and waits for them:
  // for this thread's error between begin() and finish().
  void abandon() {
    next_ = n_;
    wait();
  }
  // Ends the helpers (between rounds), so that their stacks are not mapped
  // while other threads work; a later round starts them again.
  void stop() {
    if (helpers_.empty()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : helpers_) t.join();
    helpers_.clear();
    stopping_ = false;
  }

 private:
  void startHelpers(size_t wanted) {
    const std::thread::id here = std::this_thread::get_id();
    wanted = std::min(wanted, most_);
    while (helpers_.size() < wanted) {
      // The helper has seen no round yet: it waits for the next one.
      const uint64_t seen = round_;
      std::thread helper = startThread([this, here, seen] {
        if (std::this_thread::get_id() != here) serve(seen);
      });
      if (!helper.joinable()) {
        most_ = helpers_.size();  // the system refuses more
        break;
      }
      helpers_.push_back(std::move(helper));
    }
  }
  void take() {
    for (size_t i; (i = next_++) < n_;) task_(i);
  }
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    lock.unlock();
    task_ = nullptr;
  }
  void serve(uint64_t seen) {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_) return;
      seen = round_;
      lock.unlock();
      take();
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  size_t most_;  // helpers at most
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::function<void(size_t)> task_;
  std::vector<std::exception_ptr> errors_;
  size_t n_ = 0;
  std::atomic<size_t> next_{0};
  size_t busy_ = 0;
  uint64_t round_ = 0;
  bool stopping_ = false;
};

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_THREADS_H_
