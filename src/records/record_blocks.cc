#include "records/record_blocks.h"

#include <cstring>

#include "basis/scan.h"
#include "basis/text.h"

namespace morvix {
namespace {

constexpr unsigned char kEndMark = 26;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
constexpr std::size_t kMaxLine = static_cast<std::size_t>(kMaxTextLength);

// Bytes with a rule of their own in a line; every one of them is at most 26,
// so one unsigned comparison finds the blocks that may hold one.
constexpr bool isLineByteSpecial(unsigned char b) {
  return b == 0 || b == kLineFeed || b == kCarriageReturn || b == kEndMark;
}

}  // namespace

namespace blocks {

const unsigned char* findSpecialByte(const unsigned char* p, const unsigned char* end) {
  while (static_cast<std::size_t>(end - p) >= scan::kBlockWidth) {
    unsigned low = scan::atMostMask(p, kEndMark);
    while (low != 0) {
      const unsigned char* at = p + scan::firstOf(low);
      if (isLineByteSpecial(*at)) return at;
      low &= low - 1;
    }
    p += scan::kBlockWidth;
  }
  while (p < end && !isLineByteSpecial(*p)) ++p;
  return p;
}

// The line from `p` by every rule, put together in `spill` (bytes 0
// dropped, LF and a CR right after LF bytes kept); returns where the next
// line starts, or nullptr when the line holds more than 32,767 bytes.
const unsigned char* assembleLine(const unsigned char* p, const unsigned char* end,
                                  std::string& spill) {
  spill.clear();
  bool afterLineFeed = false;
  while (p < end) {
    const unsigned char* q = blocks::findSpecialByte(p, end);
    if (q > p) {
      spill.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
      afterLineFeed = false;
      p = q;
      if (spill.size() > kMaxLine) return nullptr;
      continue;
    }
    unsigned char b = *p++;
    if (b == 0) {
      afterLineFeed = false;
    } else if (b == kCarriageReturn && !afterLineFeed) {
      if (p < end && *p == kLineFeed) ++p;
      return p;
    } else {
      spill.push_back(static_cast<char>(b));
      afterLineFeed = b == kLineFeed;
      if (spill.size() > kMaxLine) return nullptr;
    }
  }
  return p;
}

}  // namespace blocks

namespace {

void addEcho(CutBlock& out, std::string_view label, std::string_view value) {
  out.echoText.append(label);
  out.echoText.append(value);
  out.echoes.push_back(
      CutBlock::Echo{out.records, static_cast<std::uint32_t>(label.size() + value.size())});
}

// What processRecordLine does with a line, into the block.
inline void cutLine(std::string_view line, CutBlock& out) {
  std::optional<ValueRecord> record = cutRecord(line);
  if (!record) return;
  if (!sameText(record->value(2), "-")) addEcho(out, "Frag1: ", record->value(2));
  if (!sameText(record->value(3), "-")) addEcho(out, "Frag2: ", record->value(3));
  out.addRecord(*record);
}

}  // namespace

// A record line is a 20-byte stamp and at least five '|' and its line end:
// at most one record per 26 bytes of data (bytes 0 dropped only lower it).
std::size_t CutBlock::mostRecords(std::size_t bytes) { return bytes / 26 + 1; }

CutBlock::CutBlock(std::size_t maxBytes) {
  // The values of a line are parts of it that do not overlap, and each
  // value line adds two bytes: a channel's value lines fit into the data's
  // size and two bytes a record. new[] leaves the room untouched until used.
  std::size_t most = mostRecords(maxBytes);
  for (std::size_t k = 0; k < kValueCount; ++k) {
    values_[k].reset(new char[maxBytes + 2 * most]);
    ends_[k].reset(new std::uint32_t[most]);
  }
  spill.reserve(static_cast<std::size_t>(kMaxTextLength) + 1);
}

void CutBlock::clear() {
  lines = 0;
  records = 0;
  tooLong = false;
  size_.fill(0);
  echoes.clear();
  echoText.clear();
}

void CutBlock::addRecord(const ValueRecord& record) {
  for (std::size_t k = 0; k < kValueCount; ++k) {
    std::string_view v = record.values[k];
    char* at = values_[k].get() + size_[k];
    if (!v.empty()) std::memcpy(at, v.data(), v.size());  // an empty view may have no data
    at[v.size()] = '\r';
    at[v.size() + 1] = '\n';
    size_[k] += v.size() + 2;
    ends_[k][records] = static_cast<std::uint32_t>(size_[k]);
  }
  ++records;
}

void cutBlock(std::string_view data, CutBlock& out) {
  out.clear();
  out.tooLong = !forEachLine(data, out.spill, [&](std::string_view line) {
    ++out.lines;
    cutLine(line, out);
  });
}

std::size_t findSafeCut(std::string_view data, std::size_t from) {
  std::size_t n = data.size();
  if (n < 2 || from >= n - 1) return std::string_view::npos;
  // A CR with its next byte known: data[from .. n - 2].
  std::size_t limit = n - 1;
  while (limit > from) {
    const void* at = ::memrchr(data.data() + from, '\r', limit - from);
    if (at == nullptr) return std::string_view::npos;
    std::size_t p = static_cast<std::size_t>(static_cast<const char*>(at) - data.data());
    // Before a CR, only an LF that is a byte of the line keeps it from
    // ending the line; any other byte (or the line's start) lets it end.
    if (p == 0 || data[p - 1] != '\n') return p + 1 + (data[p + 1] == '\n' ? 1 : 0);
    limit = p;
  }
  return std::string_view::npos;
}

std::size_t findOpenLine(std::string_view data, bool& openTooLong) {
  openTooLong = false;
  std::size_t n = data.size();
  std::size_t lineStart = 0, kept = 0;
  bool afterLineFeed = false;
  for (std::size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    if (b == 0) {
      afterLineFeed = false;
    } else if (b == kCarriageReturn && !afterLineFeed) {
      if (i + 1 == n) return lineStart;  // whether an LF follows is not known yet
      if (data[i + 1] == '\n') ++i;
      lineStart = i + 1;
      kept = 0;
    } else {
      afterLineFeed = b == kLineFeed;
      if (++kept > kMaxLine) {
        openTooLong = true;
        return lineStart;
      }
    }
  }
  return lineStart;
}

std::string compactOpenLine(std::string_view line) {
  std::string compact;
  compact.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\0' && i > 0 && line[i - 1] == '\0') continue;
    compact.push_back(line[i]);
  }
  return compact;
}

}  // namespace morvix
