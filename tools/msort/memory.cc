#include "msort/memory.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace morvix::msort {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = 2 << 20;

}  // namespace

BigBuffer::BigBuffer(size_t size, Pages pages) : size_(size) {
  if (size == 0) return;
  const bool huge = pages != Pages::kSmall && size >= 2 * kHugePage;
  const size_t unit = huge ? kHugePage : kPage;
  mapped_ = (size + unit - 1) / unit * unit;
  // Over-map by one huge page so the buffer can start on a huge-page boundary.
  size_t extra = huge ? kHugePage : 0;
  void* p = ::mmap(nullptr, mapped_ + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<uint8_t*>(p);
  if (huge) {
    uintptr_t at = reinterpret_cast<uintptr_t>(base);
    uintptr_t aligned = (at + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    size_t head = aligned - at;
    if (head > 0) ::munmap(base, head);
    size_t tail = extra - head;
    if (tail > 0) ::munmap(reinterpret_cast<uint8_t*>(aligned) + mapped_, tail);
    base = reinterpret_cast<uint8_t*>(aligned);
    aligned_ = true;
  }
  data_ = base;
  if (pages == Pages::kHuge) adviseHuge();
}

void BigBuffer::adviseHuge() {
  if (aligned_) ::madvise(data_, mapped_, MADV_HUGEPAGE);
  aligned_ = false;
}

BigBuffer::~BigBuffer() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
}

BigBuffer::BigBuffer(BigBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      aligned_(std::exchange(other.aligned_, false)) {}

BigBuffer& BigBuffer::operator=(BigBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    aligned_ = std::exchange(other.aligned_, false);
  }
  return *this;
}

}  // namespace morvix::msort
