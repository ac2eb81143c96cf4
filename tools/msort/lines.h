// How msort cuts its input into lines: a line ends at a CR, and an LF
// directly after the CR belongs to the line end; a lone LF and every other
// byte are part of the line; the last line needs no line end. The input
// comes in blocks, so a CR at the end of one block may find its LF at the
// start of the next.
#ifndef MORVIX_MSORT_LINES_H_
#define MORVIX_MSORT_LINES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvix::msort {

// Calls take(start, size) for each line that is complete in buf[pos, end)
// and, when `eof` says no byte follows `end`, for a last line without line
// end. pos is the first byte of the next line; no CR lies in [pos, scan);
// skipLf says that the previous line ended with a CR as the last byte seen,
// so an LF at pos is still part of that line end. Returns false, with pos at
// the refused line, when take returns false for it.
template <class Take>
bool splitLines(const uint8_t* buf, size_t end, bool eof, size_t& pos, size_t& scan,
                bool& skipLf, Take&& take) {
  if (skipLf && pos < end) {
    if (buf[pos] == '\n') ++pos;
    skipLf = false;
    scan = std::max(scan, pos);
  }
  while (pos < end) {
    size_t from = std::max(pos, scan);
    const void* cr = std::memchr(buf + from, '\r', end - from);
    size_t lineEnd;
    size_t next;
    bool pendingLf = false;
    if (cr == nullptr) {
      if (!eof) {
        scan = end;
        return true;
      }
      lineEnd = next = end;
    } else {
      lineEnd = static_cast<size_t>(static_cast<const uint8_t*>(cr) - buf);
      if (lineEnd + 1 < end) {
        next = lineEnd + 1 + (buf[lineEnd + 1] == '\n' ? 1 : 0);
      } else {
        next = lineEnd + 1;
        pendingLf = !eof;
      }
    }
    if (!take(pos, lineEnd - pos)) {
      scan = lineEnd;
      return false;
    }
    pos = next;
    scan = next;
    skipLf = pendingLf;
  }
  return true;
}

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_LINES_H_
