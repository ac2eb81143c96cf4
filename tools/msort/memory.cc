#include "msort/memory.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace morvix::msort {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = 2 << 20;

// Buffers of two huge pages and more are mapped in whole huge pages.
size_t mappedSize(size_t size) {
  const size_t unit = size >= 2 * kHugePage ? kHugePage : kPage;
  return (size + unit - 1) / unit * unit;
}

}  // namespace

BigBuffer::BigBuffer(size_t size, Pages pages) : size_(size) {
  if (size == 0) return;
  const bool huge = pages != Pages::kSmall && size >= 2 * kHugePage;
  mapped_ = mappedSize(size);
  // Over-map by one huge page so the buffer can start on a huge-page boundary.
  size_t extra = huge ? kHugePage : 0;
  void* p =
      ::mmap(nullptr, mapped_ + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
  }
  data_ = base;
  if (pages == Pages::kHuge) adviseHuge();
}

void BigBuffer::adviseHuge() {
  huge_ = true;
  if (mapped_ >= 2 * kHugePage) ::madvise(data_, mapped_, MADV_HUGEPAGE);
}

bool BigBuffer::grow(size_t size) {
  if (size <= mapped_) {
    size_ = size;
    return true;
  }
  if (data_ == nullptr) {
    try {
      BigBuffer fresh(size, huge_ ? Pages::kHuge : Pages::kSmall);
      *this = std::move(fresh);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // The kernel moves the page tables (whole huge pages, since mappings of
  // whole huge pages get aligned places) instead of copying the bytes, and
  // counts only the growth against the address-space limit.
  const size_t mapped = mappedSize(size);
  void* p = ::mremap(data_, mapped_, mapped, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<uint8_t*>(p);
  mapped_ = mapped;
  size_ = size;
  if (huge_) adviseHuge();
  return true;
}

BigBuffer::~BigBuffer() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
}

BigBuffer::BigBuffer(BigBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      huge_(std::exchange(other.huge_, false)) {}

BigBuffer& BigBuffer::operator=(BigBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    huge_ = std::exchange(other.huge_, false);
  }
  return *this;
}

}  // namespace morvix::msort
