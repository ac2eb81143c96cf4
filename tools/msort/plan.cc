#include "msort/plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "msort/io.h"
#include "msort/records.h"

namespace morvix::msort {

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
// Offsets in records are 32 bits wide.
constexpr size_t kMaxChunk = 1024 * kMiB;
constexpr unsigned kMaxParts = 4;

size_t chunkCapacity(uint64_t inputSize, uint64_t budget, unsigned threads) {
  uint64_t cap;
  // Records cost 16 bytes per line; half the input size again is room for
  // lines of about 32 bytes.
  const uint64_t need = inputSize + inputSize / 2 + 64 * kKiB;
  if (inputSize > 0 && need <= budget) {
    // Fits: one chunk per thread, sorted at once; beyond four chunks the
    // deeper merge (one thread) costs more than the parallel sort saves.
    unsigned parts = inputSize < 4 * kMiB ? 1 : std::min(threads, kMaxParts);
    cap = need / parts + 64 * kKiB;
  } else {
    // Does not fit, or size unknown: chunks small enough that some sort or
    // spill while the next one fills.
    cap = budget / (threads == 1 ? 1 : threads + 1);
  }
  cap = std::min<uint64_t>(cap, kMaxChunk);
  cap = std::max<uint64_t>(cap, std::min<uint64_t>(budget, 64 * kKiB));
  return roundUpToRecords(cap);
}

}  // namespace

InputPlan planInput(int in, uint64_t budget, unsigned threads) {
  InputPlan plan;
  struct stat st;
  if (retryOnEintr([&] { return ::fstat(in, &st); }) == 0 && S_ISREG(st.st_mode)) {
    off_t at = retryOnEintr([&] { return ::lseek(in, 0, SEEK_CUR); });
    if (at >= 0 && at <= st.st_size) {
      plan.start = static_cast<uint64_t>(at);
      plan.size = static_cast<uint64_t>(st.st_size - at);
    }
  }
  plan.chunkCap = chunkCapacity(plan.size, budget, threads);
  return plan;
}

}  // namespace morvix::msort
