// Large zero-filled buffers taken straight from the system, on huge pages
// where the system allows: the lines of a chunk are visited in sorted order,
// all over the buffer, and small pages would make every visit a TLB miss.
#ifndef MORVIX_MSORT_MEMORY_H_
#define MORVIX_MSORT_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace morvix::msort {

enum class Pages {
  kSmall,      // ordinary pages
  kHuge,       // huge pages from the start (buffers of 4 MiB and more)
  kHugeLater,  // aligned for huge pages, asked for by adviseHuge()
};

class BigBuffer {
 public:
  BigBuffer() = default;
  // Throws std::bad_alloc when the system refuses. Pages are taken on first
  // touch. Huge pages cost a 2 MiB clear on each first touch, too much for
  // a sort of a few lines: buffers that may stay small start on small pages.
  explicit BigBuffer(size_t size, Pages pages = Pages::kHuge);
  ~BigBuffer();
  BigBuffer(BigBuffer&& other) noexcept;
  BigBuffer& operator=(BigBuffer&& other) noexcept;
  BigBuffer(const BigBuffer&) = delete;
  BigBuffer& operator=(const BigBuffer&) = delete;

  // From now on, untouched parts of the buffer come as huge pages (once it
  // holds 4 MiB or more, also after grow()).
  void adviseHuge();

  // Makes the buffer `size` bytes long, keeping its bytes; the new bytes are
  // zero. The pages move, they are not copied, so data() may change. Returns
  // false, with the buffer as it was, when the system refuses.
  // REQUIRES: size >= size().
  bool grow(size_t size);

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;    // as asked
  size_t mapped_ = 0;  // as mapped
  bool huge_ = false;  // huge pages asked for
};

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_MEMORY_H_
