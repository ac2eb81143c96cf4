// Record lines cut a block at a time: the lines of a block of a log's data,
// by the line rules of the input channels (basis/channels.h), each cut by
// the record cutter (records/cutter.h) into the value lines of the ten
// channels, as processRecordLine would write them. Pure functions on memory,
// safe to run on any thread; the reading phase on several cores
// (records/log_reading.h) is built on them.
#ifndef MORVIX_RECORDS_RECORD_BLOCKS_H_
#define MORVIX_RECORDS_RECORD_BLOCKS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/cutter.h"

namespace morvix {

// What the lines of one block give. Made with room for the lines of a
// block of at most `maxBytes` bytes, so that cutting never allocates (the
// room is reserved, and only what the lines use is touched).
class CutBlock {
 public:
  // Throws std::bad_alloc without room.
  explicit CutBlock(std::size_t maxBytes);
  // The most record lines a block of `maxBytes` bytes holds; a channel's
  // value lines take at most maxBytes + 2 * mostRecords(maxBytes) bytes.
  static std::size_t mostRecords(std::size_t maxBytes);

  // Lines read, usable or not.
  std::uint64_t lines = 0;
  // Lines that yielded a value record.
  std::uint32_t records = 0;
  // The line behind the `lines` lines is longer than 32,767 bytes: reading
  // it ends the run (error 5), and nothing behind it was looked at.
  bool tooLong = false;
  // The console echo items ("Frag1: " or "Frag2: " and the value), back to
  // back in `echoText`, in order; each printed with a line end.
  struct Echo {
    std::uint32_t record;
    std::uint32_t length;
  };
  std::vector<Echo> echoes;
  std::string echoText;
  // Room for a line that has to be put together (one with bytes 0).
  std::string spill;

  // Channel K's value lines at index K - 1: each value followed by CR LF.
  std::string_view values(std::size_t k) const { return {values_[k].get(), size_[k]}; }
  // The end of record r's value line in values(k), for r < records.
  std::uint32_t end(std::size_t k, std::uint32_t r) const { return ends_[k][r]; }
  const std::uint32_t* ends(std::size_t k) const { return ends_[k].get(); }

  // Empties the block, keeping its room.
  void clear();
  // The value lines of one record.
  void addRecord(const ValueRecord& record);

 private:
  std::array<std::unique_ptr<char[]>, kValueCount> values_;
  std::array<std::size_t, kValueCount> size_{};
  std::array<std::unique_ptr<std::uint32_t[]>, kValueCount> ends_;
};

namespace blocks {
// The first byte of [p, end) with a rule of its own in a line (0, LF, CR,
// the end mark), or end.
const unsigned char* findSpecialByte(const unsigned char* p, const unsigned char* end);
// The line from `p` by every rule, put together in `spill`; returns where
// the next line starts, or nullptr when it holds more than 32,767 bytes.
const unsigned char* assembleLine(const unsigned char* p, const unsigned char* end,
                                  std::string& spill);
}  // namespace blocks

// Calls onLine(line) for every line of `data` in order, as readLine would
// give them; `data` is as for cutBlock. Returns false when a line is longer
// than 32,767 bytes: the lines before it were handed out, it and those
// behind it not. A line with bytes of rules of their own is put together in
// `spill`; every other one is a view into `data`.
template <class OnLine>
bool forEachLine(std::string_view data, std::string& spill, OnLine&& onLine) {
  constexpr std::size_t kMaxLine = 32767;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const unsigned char* end = p + data.size();
  while (p < end) {
    // Most lines hold no byte with a rule of its own before their CR: they
    // are handed out where they lie.
    const unsigned char* q = blocks::findSpecialByte(p, end);
    if (q == end || *q == '\r') {
      std::string_view line(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
      if (line.size() > kMaxLine) return false;
      p = q == end ? end : q + 1;
      if (p < end && *p == '\n') ++p;
      onLine(line);
    } else {
      const unsigned char* next = blocks::assembleLine(p, end, spill);
      if (next == nullptr) return false;
      p = next;
      onLine(std::string_view(spill));
    }
  }
  return true;
}

// Cuts every line of `data` into `out` (cleared first), which has room for
// data.size() bytes. `data` begins at the
// start of a line and ends at the end of the log's data or right behind a
// line end (behind its LF, when one follows the CR); it holds no end mark.
void cutBlock(std::string_view data, CutBlock& out);

// Where the lines of a block may be cut apart without knowing what came
// before: the position right behind the last line end among data[from..]
// that ends a line whatever came before it (a CR whose byte before it is not
// an LF, with the LF behind it), if its next byte is known; npos when there
// is none. `data` begins at a line's start. Looks at a few bytes from the
// back for ordinary logs.
std::size_t findSafeCut(std::string_view data, std::size_t from);

// The start of the last line of `data` that is not known to be complete
// (the data may go on), following every rule from the start; data.size()
// when the data end with a line end whose LF is known. `openTooLong` tells
// whether that open line already holds more than 32,767 bytes.
std::size_t findOpenLine(std::string_view data, bool& openTooLong);

// The open line `line` with every run of bytes 0 made one byte 0: the same
// line by every rule, at most 2 * 32,767 + 1 bytes when it is not too long.
std::string compactOpenLine(std::string_view line);

}  // namespace morvix

#endif  // MORVIX_RECORDS_RECORD_BLOCKS_H_
