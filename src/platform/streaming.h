// Copies into memory the copying thread does not read again: the block
// cache's blocks, which the kernel reads next, often on the cache's writer
// thread. Written with streaming stores, the copy neither fetches the cache
// lines it overwrites (from the core that last read the block) nor pushes
// the thread's own data out of its caches.
//
// With SSE2 the body of a copy goes out in whole 64-byte lines; elsewhere it
// is a plain memcpy. The bytes streamed are seen by other threads and by the
// kernel only after finishStreaming() on the copying thread.
#ifndef MORVIX_PLATFORM_STREAMING_H_
#define MORVIX_PLATFORM_STREAMING_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvix::platform {

inline constexpr std::size_t kCacheLine = 64;

// Storage on a cache line's boundary, so that streamed copies at offsets
// that are multiples of 64 fill whole lines. Moved, not copied; empty when
// made without memory.
class LineAlignedBytes {
 public:
  LineAlignedBytes() = default;
  explicit LineAlignedBytes(std::size_t size) {
    // A multiple of the alignment, as aligned_alloc asks.
    bytes_ = static_cast<unsigned char*>(
        std::aligned_alloc(kCacheLine, (size + kCacheLine - 1) / kCacheLine * kCacheLine));
  }
  LineAlignedBytes(LineAlignedBytes&& other) noexcept
      : bytes_(std::exchange(other.bytes_, nullptr)) {}
  LineAlignedBytes& operator=(LineAlignedBytes&& other) noexcept {
    if (this != &other) {
      std::free(bytes_);
      bytes_ = std::exchange(other.bytes_, nullptr);
    }
    return *this;
  }
  ~LineAlignedBytes() { std::free(bytes_); }

  bool empty() const { return bytes_ == nullptr; }
  unsigned char* data() const { return bytes_; }

 private:
  unsigned char* bytes_ = nullptr;
};

// Copies `n` bytes; short copies, and the bytes before the first line
// boundary of `to` and after the last, as memcpy does.
inline void copyStreaming(unsigned char* to, const unsigned char* from, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 4 * kCacheLine) {
    const std::size_t head =
        (kCacheLine - (reinterpret_cast<std::uintptr_t>(to) % kCacheLine)) % kCacheLine;
    std::memcpy(to, from, head);
    to += head;
    from += head;
    n -= head;
    for (; n >= kCacheLine; n -= kCacheLine, to += kCacheLine, from += kCacheLine) {
      const auto* in = reinterpret_cast<const __m128i*>(from);
      auto* out = reinterpret_cast<__m128i*>(to);
      const __m128i a = _mm_loadu_si128(in);
      const __m128i b = _mm_loadu_si128(in + 1);
      const __m128i c = _mm_loadu_si128(in + 2);
      const __m128i d = _mm_loadu_si128(in + 3);
      _mm_stream_si128(out, a);
      _mm_stream_si128(out + 1, b);
      _mm_stream_si128(out + 2, c);
      _mm_stream_si128(out + 3, d);
    }
  }
#endif
  std::memcpy(to, from, n);
}

// Orders every streamed store of this thread before its later stores and
// calls: before memory streamed into goes to another thread or the kernel.
inline void finishStreaming() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace morvix::platform

#endif  // MORVIX_PLATFORM_STREAMING_H_
