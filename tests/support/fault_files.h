// A FileService that passes every call to the system's but fails chosen
// ones, as a disk or a file system would: the Nth call of a kind (opens in
// one mode only, where wanted), with a given errno, once or from then on, or
// a write that takes only some of its bytes before the disk is full. Counts
// the calls of each kind; a read ahead (from the reader's own thread) counts
// and fails as a read.
#ifndef MORVIX_TESTS_SUPPORT_FAULT_FILES_H_
#define MORVIX_TESTS_SUPPORT_FAULT_FILES_H_

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace morvix::test {

enum class CallKind {
  kOpen,
  kRead,
  kWrite,
  kReadAt,
  kSeek,
  kSize,
  kTruncate,
  kClose,
  kRemove,
  kMayWrite,  // fails by answering "no"; its errno is not used
};

struct Fault {
  CallKind kind = CallKind::kWrite;
  int nth = 1;              // the first call of the kind to fail, counted from 1
  int error = ENOSPC;       // the errno it fails with
  bool fromThenOn = false;  // every later call of the kind fails too
  long shortBy = -1;        // for writes: the first write from the Nth on that asks for
                            // more takes only this many bytes (>= 0), and every later
                            // write fails with `error`, as on a disk that filled
  std::optional<platform::OpenMode> openMode =
      std::nullopt;  // for opens: only opens in this mode count
};

class FaultFiles final : public platform::FileService {
 public:
  FaultFiles() = default;
  explicit FaultFiles(Fault fault) { add(fault); }

  // Arms one more fault; its calls are counted from now on.
  void add(Fault fault);
  // Whether a fault has struck.
  bool struck() const;
  // How many calls of `kind` have been made.
  int calls(CallKind kind) const;

  platform::SysResult open(const std::string& path, platform::OpenMode mode) override;
  platform::SysResult read(int handle, void* buffer, std::size_t count) override;
  platform::SysResult write(int handle, const void* buffer, std::size_t count) override;
  platform::SysResult readAt(int handle, void* buffer, std::size_t count,
                             std::int64_t offset) override;
  platform::SysResult readAhead(int handle, void* buffer, std::size_t count,
                                std::int64_t offset) override;
  platform::SysResult seek(int handle, std::int64_t offset) override;
  platform::SysResult size(int handle) override;
  platform::SysResult truncate(int handle, std::int64_t length) override;
  // The handle is released in any case, as the system does.
  platform::SysResult close(int handle) override;
  platform::SysResult remove(const std::string& path) override;
  bool mayWrite(const std::string& path) override;
  bool isDirectory(const std::string& path) override;

 private:
  struct Armed {
    Fault fault;
    int calls = 0;
    bool struck = false;
  };

  // Counts the call; the errno it must fail with, if it must.
  std::optional<int> due(CallKind kind, std::optional<platform::OpenMode> mode = std::nullopt);

  mutable std::mutex mutex_;  // reads ahead come from a thread of their own
  std::vector<Armed> faults_;
  std::map<CallKind, int> calls_;
};

}  // namespace morvix::test

#endif  // MORVIX_TESTS_SUPPORT_FAULT_FILES_H_
