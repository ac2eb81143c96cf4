/*
 * Stands in front of the system's file service and makes chosen calls fail. Apart from
 * isDirectory, which is passed straight on, an operation is counted and checked against the armed
 * faults, and reaches the real service unless one strikes. The mutex guards the faults and the
 * counters.
 */
#include "support/fault_files.h"

namespace morvix::test {
namespace {

platform::FileService& real() { return platform::systemFiles(); }

platform::SysResult failed(int error) { return platform::SysResult{0, error}; }

}  // namespace

void FaultFiles::add(Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(Armed{fault});
}

bool FaultFiles::struck() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Armed& armed : faults_) {
    if (armed.struck) return true;
  }
  return false;
}

// Calls that were made to fail are included; a kind never called gives 0.
int FaultFiles::calls(CallKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto counted = calls_.find(kind);
  return counted == calls_.end() ? 0 : counted->second;
}

// Each matching fault keeps its own count, so a fault for one open mode ignores opens in another.
// With nth 2, the first call passes and the second fails; the third passes again unless fromThenOn
// is set. When several strike at once, the one added first supplies the error, but all of them are
// counted and marked.
std::optional<int> FaultFiles::due(CallKind kind, std::optional<platform::OpenMode> mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_[kind];
  std::optional<int> error;
  for (Armed& armed : faults_) {
    const Fault& f = armed.fault;
    if (f.kind != kind || (f.openMode && f.openMode != mode)) continue;
    ++armed.calls;
    if (armed.calls == f.nth || (f.fromThenOn && armed.calls > f.nth)) {
      armed.struck = true;
      if (!error) error = f.error;
    }
  }
  return error;
}

platform::SysResult FaultFiles::open(const std::string& path, platform::OpenMode mode) {
  if (auto error = due(CallKind::kOpen, mode)) return failed(*error);
  return real().open(path, mode);
}

platform::SysResult FaultFiles::read(int handle, void* buffer, std::size_t count) {
  if (auto error = due(CallKind::kRead)) return failed(*error);
  return real().read(handle, buffer, count);
}

platform::SysResult FaultFiles::write(int handle, const void* buffer, std::size_t count) {
  // A disk that fills in the middle of a write: the fault keeps its own
  // count of the writes, and from the one that does not fit on fails them all.
  std::unique_lock<std::mutex> lock(mutex_);
  // The first write fault with shortBy of 0 or more decides the call alone: due() is not asked, so
  // other write faults neither count nor strike. The lock is held across the real write.
  for (Armed& armed : faults_) {
    const Fault& f = armed.fault;
    if (f.kind != CallKind::kWrite || f.shortBy < 0) continue;
    ++calls_[CallKind::kWrite];
    if (armed.struck) return failed(f.error);
    // shortBy is the number of bytes that still get through. With nth 2 and shortBy 10, a first
    // write of 100 passes, a second of 100 writes 10, and later ones fail. A write of 10 or fewer
    // passes whole, and the fault waits for a larger one.
    if (++armed.calls >= f.nth && count > static_cast<std::size_t>(f.shortBy)) {
      armed.struck = true;
      if (f.shortBy == 0) return failed(f.error);
      return real().write(handle, buffer, static_cast<std::size_t>(f.shortBy));
    }
    return real().write(handle, buffer, count);
  }
  lock.unlock();
  if (auto error = due(CallKind::kWrite)) return failed(*error);
  return real().write(handle, buffer, count);
}

platform::SysResult FaultFiles::readAt(int handle, void* buffer, std::size_t count,
                                       std::int64_t offset) {
  if (auto error = due(CallKind::kReadAt)) return failed(*error);
  return real().readAt(handle, buffer, count, offset);
}

platform::SysResult FaultFiles::readAhead(int handle, void* buffer, std::size_t count,
                                          std::int64_t offset) {
  // Counts as kRead, so reads and read-aheads together advance the same nth.
  if (auto error = due(CallKind::kRead)) return failed(*error);
  return real().readAhead(handle, buffer, count, offset);
}

platform::SysResult FaultFiles::seek(int handle, std::int64_t offset) {
  if (auto error = due(CallKind::kSeek)) return failed(*error);
  return real().seek(handle, offset);
}

platform::SysResult FaultFiles::size(int handle) {
  if (auto error = due(CallKind::kSize)) return failed(*error);
  return real().size(handle);
}

platform::SysResult FaultFiles::truncate(int handle, std::int64_t length) {
  if (auto error = due(CallKind::kTruncate)) return failed(*error);
  return real().truncate(handle, length);
}

platform::SysResult FaultFiles::close(int handle) {
  // The real close comes first, so an injected failure does not leave the descriptor open.
  platform::SysResult closed = real().close(handle);
  if (auto error = due(CallKind::kClose)) return failed(*error);
  return closed;
}

platform::SysResult FaultFiles::remove(const std::string& path) {
  if (auto error = due(CallKind::kRemove)) return failed(*error);
  return real().remove(path);
}

bool FaultFiles::mayWrite(const std::string& path) {
  // The result is a plain bool, so the fault's error number is not passed on.
  if (due(CallKind::kMayWrite)) return false;
  return real().mayWrite(path);
}

bool FaultFiles::isDirectory(const std::string& path) { return real().isDirectory(path); }

}  // namespace morvix::test
