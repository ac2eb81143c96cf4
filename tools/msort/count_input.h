// The input of counting, block by block. A regular file is counted straight
// from the page cache, in mapped windows that each start at the first
// unfinished line of the one before (a longer line makes the window grow);
// what follows the bytes the file had when msort started, and any other
// input, is read into a buffer that keeps the unfinished line at its front.
#ifndef MORVIX_MSORT_COUNT_INPUT_H_
#define MORVIX_MSORT_COUNT_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msort/io.h"
#include "msort/lines.h"

namespace morvix::msort {

// The first window of a mapped file, and the least of the later ones.
inline constexpr size_t kWindow = 4 << 20;

class CountInput {
 public:
  explicit CountInput(int in) : in_(in) {}

  // Maps the first window of a regular file whose `size` bytes from file
  // offset `start` on are counted in windows. False, with nothing mapped,
  // when the system refuses.
  bool map(uint64_t start, uint64_t size);
  // Reads into a buffer of at least `size` bytes, starting with the bytes
  // that the stage before left unsplit.
  void read(const Unsplit& from, size_t size);
  // Holds nothing any more; the split starts afresh.
  void release();

  // The block: data()[0, end()), split up to state().pos.
  const uint8_t* data() const { return data_; }
  size_t end() const { return end_; }
  SplitState& state() { return state_; }
  // Bytes of a full block: a window, or the buffer.
  size_t blockSize() const { return mapped_ ? kWindow : buffer_.size(); }
  // Memory held (a mapping is the page cache's).
  uint64_t memory() const { return buffer_.capacity(); }

  // Moves on to the next block once this one is split up to its unfinished
  // last line; false at the end of the input. A later window has `window`
  // bytes, unless a line longer than the one before needs more. Throws
  // SortError when a line is longer than 2 GiB or a read fails.
  bool next(size_t window);
  // The bytes from state().pos on, not split yet.
  Unsplit unsplit() const { return unsplitOf(data_, end_, state_); }
  // Gives the input up to another stage, which reads on after the bytes of
  // this block (so after unsplit()); holds nothing any more.
  void leave();

 private:
  bool mapAt(uint64_t at, size_t size);
  void nextWindow(size_t window);
  void readAfterMapping();
  void readMore();
  void seek(uint64_t offset);

  int in_;
  SplitState state_;
  std::vector<uint8_t> buffer_;
  // The block is buffer_'s bytes, or a window of the mapped file that starts
  // at file offset windowAt_; the file's bytes up to mapEnd_ are mapped, not
  // read.
  const uint8_t* data_ = nullptr;
  size_t end_ = 0;
  bool mapped_ = false;
  FileMap window_;
  uint64_t windowAt_ = 0;
  uint64_t mapEnd_ = 0;
};

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_COUNT_INPUT_H_
