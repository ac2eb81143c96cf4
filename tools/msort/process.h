// The process msort runs in: its standard descriptors, and what its resource
// limits (address space, descriptors) leave for the sort. Under an
// address-space limit the memory budget, the threads and their stacks must
// fit in what the program itself leaves of it.
#ifndef MORVIX_MSORT_PROCESS_H_
#define MORVIX_MSORT_PROCESS_H_

#include <cstddef>
#include <cstdint>

#include "msort/options.h"

namespace morvix::msort {

// Opens /dev/null (read and write) on each of descriptors 0, 1 and 2 that is
// closed, so that no file msort opens later takes one of their numbers (a
// temporary file as standard output). False when /dev/null cannot be opened.
bool openStandardDescriptors();

// What an address-space limit leaves: the budget and threads that fit.
struct Fit {
  uint64_t budget;
  unsigned threads;
  bool fits;  // false: not even the smallest budget fits
};

// Address space outside the budget: the output buffer, the window of a
// mapped input, run buffers and the C library's own (whose heap, once the
// limit stops it from growing in place, asks for 1 MiB at a time). Under a
// small limit it takes half of what there is, but at least kLeastFixedRoom
// (a window that cannot be mapped is read).
inline constexpr uint64_t kFixedRoom = 8 << 20;
inline constexpr uint64_t kLeastFixedRoom = 3 << 20;
// Address space that each thread beyond the first takes besides its stack:
// its run writer and its share of the counting input.
inline constexpr uint64_t kThreadRoom = 2 << 20;
// Below this much room msort does not start a sort.
inline constexpr uint64_t kLeastRoom = kLeastFixedRoom + (64 << 10);

// Fits `budget` and `threads` in `room` bytes of address space (the limit
// less what the process maps already), each extra thread taking `stack`
// bytes of stack: after the fixed room, the threads beyond the first get at
// most a quarter of what is left, the budget two thirds of the rest (the
// last third covers memory that is held twice for a moment: a table being
// doubled, a growing buffer, the input buffer next to the tables).
Fit fitAddressSpace(uint64_t budget, unsigned threads, uint64_t room, uint64_t stack);

// Lowers options.budget and options.threads to what the soft RLIMIT_AS
// leaves. Under a limit, also keeps the C library from reserving an
// allocation arena per thread and grows the main thread's stack to what a
// sort needs, so that no later growth can fail; without one, only lets the
// C library serve allocations of up to 4 MiB from its heap.
// Throws SortError (status 7) when not even the smallest budget fits.
void fitToAddressSpace(Options& options);

// Descriptors the process may still open: the soft RLIMIT_NOFILE, raised to
// the hard limit where allowed (at most 65536), less the descriptors open.
size_t descriptorsLeft();

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_PROCESS_H_
