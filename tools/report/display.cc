/*
 * Decides which bytes of a value may be shown as they are and escapes the rest. A strict UTF-8
 * decoder underlies both the whole-text test and PieceReader, which cuts a value into plain runs
 * and single bytes to escape; appendShown joins these pieces into the output.
 */
#include "report/display.h"

namespace morvix::report {
namespace {

// The backslash is excluded because it starts every escape; left bare, it could not be told from
// one.
bool standsAsItIs(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E && byte != '\\'; }

}  // namespace

std::size_t utf8Sequence(std::string_view bytes, char32_t& codePoint) {
  if (bytes.empty()) return 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = at(0);
  std::size_t length;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char b = at(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
    // Each further byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    // codePoint is set only on success, so a caller must check for 0 first.
    value = (value << 6) | (b & 0x3Fu);
  }
  codePoint = value;
  return length;
}

// Empty input counts as UTF-8, and a sequence cut off at the end does not.
bool isUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    std::size_t n = utf8Sequence(bytes.substr(i), c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool PieceReader::next(Piece& piece) {
  if (at_ >= value_.size()) return false;
  std::size_t start = at_;
  while (at_ < value_.size()) {
    unsigned char byte = static_cast<unsigned char>(value_[at_]);
    if (standsAsItIs(byte)) {
      ++at_;
      continue;
    }
    if (utf8_ && byte >= 0x80) {
      char32_t c;
      std::size_t n = utf8Sequence(value_.substr(at_), c);
      // C2 85 decodes to U+0085 and falls through: C2 is escaped alone, then 85, no valid lead
      // byte, on the next call.
      if (n > 0 && c >= 0xA0) {  // C1 controls are escaped byte by byte
        at_ += n;
        continue;
      }
    }
    break;
  }
  // at_ stays on the byte that ended the run, and the next call returns it as an escape. "a", tab,
  // "b" thus gives three pieces.
  if (at_ > start) {
    piece.escape = false;
    piece.bytes = value_.substr(start, at_ - start);
    return true;
  }
  piece.escape = true;
  piece.bytes = value_.substr(at_, 1);
  ++at_;
  return true;
}

std::string escapeByte(unsigned char byte) {
  switch (byte) {
    case '\\': return "\\\\";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // Exactly two digits, so a hex digit that follows in the text is not taken for part of the
  // escape.
  return std::string{'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
}

// Appends without clearing `out`, so that a row can be built up in one string.
void appendShown(std::string& out, std::string_view value, bool utf8) {
  PieceReader reader(value, utf8);
  Piece piece;
  while (reader.next(piece)) {
    if (piece.escape) {
      // An escape piece holds exactly one byte.
      out += escapeByte(static_cast<unsigned char>(piece.bytes[0]));
    } else {
      out.append(piece.bytes);
    }
  }
}

std::string shown(std::string_view value, bool utf8) {
  std::string out;
  appendShown(out, value, utf8);
  return out;
}

}  // namespace morvix::report
