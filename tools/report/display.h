// How the bytes of a value are shown: one rule for the terminal, the HTML
// page, the TSV files and the readable JSON form, under which every byte can
// be recovered from what is shown.
//
// Printable ASCII (0x20 to 0x7E) stands as it is, but the backslash, which
// becomes "\\". Where UTF-8 may be shown, a well-formed UTF-8 sequence of a
// character from U+00A0 on stands as it is. Every other byte is an escape:
// "\t", "\n" and "\r" for tab, LF and CR, "\xhh" (two lower-case hex digits)
// for the rest: the other C0 controls, DEL, the bytes of C1 controls
// (U+0080 to U+009F), and bytes that are not part of well-formed UTF-8, such
// as code page 437 letters. Reading the shown text back, each escape gives
// its byte and every other character its UTF-8 bytes.
#ifndef MORVIX_REPORT_DISPLAY_H_
#define MORVIX_REPORT_DISPLAY_H_

#include <string>
#include <string_view>

namespace morvix::report {

// A stretch of a value as the rule shows it.
struct Piece {
  bool escape = false;     // true: one byte, shown as its escape
  std::string_view bytes;  // the value's bytes of this piece
};

// Walks a value piece by piece: runs of characters that stand as they are,
// and single escaped bytes.
class PieceReader {
 public:
  // utf8: whether well-formed UTF-8 may stand as it is (else every byte from
  // 0x80 on is escaped).
  PieceReader(std::string_view value, bool utf8) : value_(value), utf8_(utf8) {}
  bool next(Piece& piece);

 private:
  std::string_view value_;
  std::size_t at_ = 0;
  bool utf8_;
};

// The escape of one byte: "\\", "\t", "\n", "\r" or "\xhh".
std::string escapeByte(unsigned char byte);

// Appends the value as the rule shows it.
void appendShown(std::string& out, std::string_view value, bool utf8);
std::string shown(std::string_view value, bool utf8);

// The length of the well-formed UTF-8 sequence at the start of `bytes`, of a
// character from U+0080 on; 0 when the bytes there are not one. Sets
// `codePoint`.
std::size_t utf8Sequence(std::string_view bytes, char32_t& codePoint);

// Whether all of the bytes are well-formed UTF-8.
bool isUtf8(std::string_view bytes);

}  // namespace morvix::report

#endif  // MORVIX_REPORT_DISPLAY_H_
