// Scanning bytes sixteen at a time, for the searches on the hot path: the
// line reader's search for a byte with a rule of its own (basis/channels.cc)
// and the cutter's search for '|' (records/cutter.cc).
//
// Each function gives the mask of one 16-byte block: bit i stands for byte
// p[i]. With SSE2 it is three instructions; elsewhere a loop gives the same
// mask. REQUIRES: 16 bytes readable from p, whatever their alignment.
#ifndef MORVIX_BASIS_SCAN_H_
#define MORVIX_BASIS_SCAN_H_

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvix::scan {

inline constexpr std::size_t kBlockWidth = 16;

// The bytes of the block equal to `value`.
inline unsigned equalMask(const unsigned char* p, unsigned char value) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(value)))));
#else
  unsigned mask = 0;
  for (std::size_t i = 0; i < kBlockWidth; ++i) mask |= static_cast<unsigned>(p[i] == value) << i;
  return mask;
#endif
}

// The bytes of the block at most `limit`, as unsigned values.
inline unsigned atMostMask(const unsigned char* p, unsigned char limit) {
#if defined(__SSE2__)
  // A byte is at most the limit exactly when the smaller of the two is the byte.
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i bound = _mm_set1_epi8(static_cast<char>(limit));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, bound), v)));
#else
  unsigned mask = 0;
  for (std::size_t i = 0; i < kBlockWidth; ++i) mask |= static_cast<unsigned>(p[i] <= limit) << i;
  return mask;
#endif
}

// The index of the lowest byte in a mask that is not 0.
inline unsigned firstOf(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(mask)); }

}  // namespace morvix::scan

#endif  // MORVIX_BASIS_SCAN_H_
