// A FileService that passes every call to the system's but fails chosen
// ones: the Nth call of a kind, once or from then on, with a given errno, or
// a write that takes only some of its bytes.
#ifndef MORVIX_TESTS_UNIT_FAULT_FILES_H_
#define MORVIX_TESTS_UNIT_FAULT_FILES_H_

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/files.h"

namespace morvix::testing {

enum class CallKind { kOpen, kRead, kWrite, kReadAt, kSeek, kSize, kTruncate, kClose, kRemove };

struct Fault {
  CallKind kind = CallKind::kWrite;
  int nth = 1;             // the first call of the kind to fail, counted from 1
  int error = ENOSPC;      // the errno it fails with
  bool fromThenOn = false; // every later call of the kind fails too
  long shortBy = -1;       // for writes: the first write from the Nth on that asks for
                           // more takes only this many bytes (>= 0), and every later
                           // write fails with `error`, as on a disk that filled
};

class FaultFiles final : public platform::FileService {
 public:
  explicit FaultFiles(Fault fault) : fault_(fault) {}

  // Whether the fault has struck.
  bool struck() const { return struck_; }

  platform::SysResult open(const std::string& path, platform::OpenMode mode) override {
    if (auto r = inject(CallKind::kOpen)) return *r;
    return real().open(path, mode);
  }
  platform::SysResult read(int handle, void* buffer, std::size_t count) override {
    if (auto r = inject(CallKind::kRead)) return *r;
    return real().read(handle, buffer, count);
  }
  platform::SysResult write(int handle, const void* buffer, std::size_t count) override {
    if (fault_.kind == CallKind::kWrite && fault_.shortBy >= 0) {
      if (struck_) return platform::SysResult{0, fault_.error};
      if (++calls_ >= fault_.nth && count > static_cast<std::size_t>(fault_.shortBy)) {
        // The disk fills in the middle of this write.
        struck_ = true;
        if (fault_.shortBy == 0) return platform::SysResult{0, fault_.error};
        return real().write(handle, buffer, static_cast<std::size_t>(fault_.shortBy));
      }
      return real().write(handle, buffer, count);
    }
    if (auto r = inject(CallKind::kWrite)) return *r;
    return real().write(handle, buffer, count);
  }
  platform::SysResult readAt(int handle, void* buffer, std::size_t count,
                             std::int64_t offset) override {
    if (auto r = inject(CallKind::kReadAt)) return *r;
    return real().readAt(handle, buffer, count, offset);
  }
  platform::SysResult seek(int handle, std::int64_t offset) override {
    if (auto r = inject(CallKind::kSeek)) return *r;
    return real().seek(handle, offset);
  }
  platform::SysResult size(int handle) override {
    if (auto r = inject(CallKind::kSize)) return *r;
    return real().size(handle);
  }
  platform::SysResult truncate(int handle, std::int64_t length) override {
    if (auto r = inject(CallKind::kTruncate)) return *r;
    return real().truncate(handle, length);
  }
  platform::SysResult close(int handle) override {
    // The handle is released in any case, as the system does.
    platform::SysResult closed = real().close(handle);
    if (auto r = inject(CallKind::kClose)) return *r;
    return closed;
  }
  platform::SysResult remove(const std::string& path) override {
    if (auto r = inject(CallKind::kRemove)) return *r;
    return real().remove(path);
  }
  bool mayWrite(const std::string& path) override { return real().mayWrite(path); }
  bool isDirectory(const std::string& path) override { return real().isDirectory(path); }

 private:
  static platform::FileService& real() { return platform::systemFiles(); }

  // Counts the call; true when it is one that must fail.
  bool due(CallKind kind) {
    if (kind != fault_.kind) return false;
    ++calls_;
    bool hit = calls_ == fault_.nth || (fault_.fromThenOn && calls_ > fault_.nth);
    if (hit) struck_ = true;
    return hit;
  }

  std::optional<platform::SysResult> inject(CallKind kind) {
    if (!due(kind)) return std::nullopt;
    return platform::SysResult{0, fault_.error};
  }

  Fault fault_;
  int calls_ = 0;
  bool struck_ = false;
};

}  // namespace morvix::testing

#endif  // MORVIX_TESTS_UNIT_FAULT_FILES_H_
