// Temporary files of msort and their removal on every exit. A file is
// created with mkstemp (mode 0600) in the chosen directory and unlinked at
// once, so it lives only as long as its descriptor; while it still has a
// name, the name is tracked, and a handler for SIGINT, SIGTERM, SIGHUP,
// SIGQUIT and SIGPIPE removes tracked names before the signal ends the
// process.
#ifndef MORVIX_MSORT_TEMPFILES_H_
#define MORVIX_MSORT_TEMPFILES_H_

#include <string>

namespace morvix::msort {

class TempFiles {
 public:
  explicit TempFiles(std::string dir) : dir_(std::move(dir)) {}

  // Returns the descriptor (read and write) of a new nameless file. Throws
  // SortError when the directory refuses it: status 6 for a full disk, else
  // 8 (no directory, no permission, no descriptor left).
  // REQUIRES: called from the thread that called installSignalCleanup().
  int create() const;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Installs the signal handlers, and one for SIGBUS, which a mapped input
// that shrinks while it is read raises: that ends msort with a read error
// (status 9). Threads started afterwards through blockCleanupSignals()
// leave the cleanup signals to the main thread.
void installSignalCleanup();

// Blocks the cleanup signals in the calling thread for its lifetime: used at
// the start of worker threads, so that a signal always finds the main thread
// outside the short moment in which a temporary file has a name.
void blockCleanupSignals();

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_TEMPFILES_H_
