// Large zero-filled buffers taken straight from the system, on huge pages
// where the system allows: the lines of a chunk are visited in sorted order,
// all over the buffer, and small pages would make every visit a TLB miss.
#ifndef MORVIX_MSORT_MEMORY_H_
#define MORVIX_MSORT_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace morvix::msort {

class BigBuffer {
 public:
  BigBuffer() = default;
  // Throws std::bad_alloc when the system refuses.
  explicit BigBuffer(size_t size);
  ~BigBuffer();
  BigBuffer(BigBuffer&& other) noexcept;
  BigBuffer& operator=(BigBuffer&& other) noexcept;
  BigBuffer(const BigBuffer&) = delete;
  BigBuffer& operator=(const BigBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;    // as asked
  size_t mapped_ = 0;  // as mapped
};

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_MEMORY_H_
