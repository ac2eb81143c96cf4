#include "msort/count_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "msort/failure.h"
#include "msort/records.h"

namespace morvix::msort {

namespace {

// The read buffer for what follows the mapped bytes (usually nothing).
constexpr size_t kAfterMapBlock = 64 << 10;

}  // namespace

bool CountInput::map(uint64_t start, uint64_t size) {
  mapEnd_ = start + size;
  return mapAt(start, static_cast<size_t>(std::min<uint64_t>(size, kWindow)));
}

bool CountInput::mapAt(uint64_t at, size_t size) {
  if (!window_.map(in_, at, size)) return false;
  windowAt_ = at;
  data_ = window_.data();
  end_ = size;
  mapped_ = true;
  return true;
}

void CountInput::read(const Unsplit& from, size_t size) {
  buffer_.assign(std::max(size, from.size * 2), 0);
  if (from.size > 0) std::memcpy(buffer_.data(), from.bytes, from.size);
  data_ = buffer_.data();
  end_ = from.size;
  state_ = from.state;
}

void CountInput::release() {
  window_ = FileMap();
  mapped_ = false;
  buffer_.clear();
  buffer_.shrink_to_fit();
  data_ = nullptr;
  end_ = 0;
  state_ = SplitState{};
}

bool CountInput::next(size_t window) {
  if (state_.eof && state_.pos == end_) return false;
  if (mapped_) {
    if (windowAt_ + end_ < mapEnd_) {
      nextWindow(window);
      return true;
    }
    readAfterMapping();
  }
  readMore();
  return true;
}

void CountInput::nextWindow(size_t window) {
  const uint64_t at = windowAt_ + state_.pos;
  const uint64_t left = mapEnd_ - at;
  // A line longer than the window makes the next window larger.
  size_t size = state_.pos == 0 ? end_ * 2 : window;
  if (size > kMaxLine / 2 && size > left) {
    throw SortError(kExitNoMemory, "Zeile zu lang (ueber 2 GiB)");
  }
  size = static_cast<size_t>(std::min<uint64_t>(size, left));
  state_.rebase();
  if (!mapAt(at, size)) {
    int error = errno;
    if (error == ENOMEM) throw std::bad_alloc();
    raiseSystemError(readFailureStatus(error), "Lesefehler (Eingabe)", error);
  }
}

void CountInput::readAfterMapping() {
  // The mapped bytes are split up to their unfinished last line. What
  // follows them is read: the end of the input (or what the file grew by
  // since its size was taken).
  const size_t tail = end_ - state_.pos;
  buffer_.assign(std::max(kAfterMapBlock, tail * 2), 0);
  if (tail > 0) std::memcpy(buffer_.data(), data_ + state_.pos, tail);
  window_ = FileMap();
  mapped_ = false;
  data_ = buffer_.data();
  end_ = tail;
  state_.rebase();
  seek(mapEnd_);
}

void CountInput::readMore() {
  // Keep the unsplit tail, make room for the next block.
  std::memmove(buffer_.data(), buffer_.data() + state_.pos, end_ - state_.pos);
  end_ -= state_.pos;
  state_.rebase();
  if (end_ == buffer_.size()) {
    if (buffer_.size() > kMaxLine / 2)
      throw SortError(kExitNoMemory, "Zeile zu lang (ueber 2 GiB)");
    buffer_.resize(buffer_.size() * 2);
  }
  data_ = buffer_.data();
  const size_t got = readSome(in_, buffer_.data() + end_, buffer_.size() - end_, "Eingabe");
  if (got == 0) {
    state_.eof = true;
  } else {
    end_ += got;
  }
}

void CountInput::leave() {
  // Sorting reads on after the window.
  if (mapped_) seek(windowAt_ + end_);
  release();
}

void CountInput::seek(uint64_t offset) {
  if (retryOnEintr([&] { return ::lseek(in_, static_cast<off_t>(offset), SEEK_SET); }) < 0) {
    int error = errno;
    raiseSystemError(readFailureStatus(error), "Lesefehler (Eingabe)", error);
  }
}

}  // namespace morvix::msort
