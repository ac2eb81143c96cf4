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
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvix::msort {

// Up to eight bytes of [p, p + size), size < 8, as one word: the same
// bytes always give the same word (lines of different sizes may share one).
// Loads of fixed width, so no call for a short line.
inline uint64_t shortWord(const uint8_t* p, size_t size) {
  if (size >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + size - 4, 4);
    return uint64_t{head} << 32 | tail;
  }
  if (size == 0) return 0;
  return uint64_t{p[0]} << 16 | uint64_t{p[size / 2]} << 8 | p[size - 1];
}

// Whether [a, a + size) and [b, b + size) hold the same bytes; lines of up
// to sixteen bytes are compared inline.
inline bool sameBytes(const uint8_t* a, const uint8_t* b, size_t size) {
  if (size < 8) return shortWord(a, size) == shortWord(b, size);
  if (size <= 16) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + size - 8, 8);
    std::memcpy(&b1, b + size - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return std::memcmp(a, b, size) == 0;
}

// The first CR in [p, end), or null. Most lines are short: the first
// sixteen bytes are looked at inline, the rest by memchr.
inline const uint8_t* findCr(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    __m128i block;
    std::memcpy(&block, p, 16);
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r'))));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  return static_cast<const uint8_t*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
}

// How many bytes from p on repeat the `period` bytes before them, at most
// end - p: a run of equal lines of `period` bytes (line end included) shows
// as that many bytes repeating. The bytes before p must be readable.
inline size_t repeatLength(const uint8_t* p, const uint8_t* end, size_t period) {
  const uint8_t* start = p;
  const uint8_t* back = p - period;
#if defined(__SSE2__)
  while (end - p >= 16) {
    __m128i a;
    __m128i b;
    std::memcpy(&a, p, 16);
    std::memcpy(&b, back, 16);
    unsigned differ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) ^ 0xffffu;
    if (differ != 0) return static_cast<size_t>(p - start) + __builtin_ctz(differ);
    p += 16;
    back += 16;
  }
#endif
  while (p < end && *p == *back) {
    ++p;
    ++back;
  }
  return static_cast<size_t>(p - start);
}

// The loop of splitLines and splitRuns; kRuns says whether runs of equal
// lines are looked for (and take gets their count).
template <bool kRuns, class Take>
bool splitInto(const uint8_t* buf, size_t end, bool eof, size_t& posRef, size_t& scanRef,
               bool& skipLfRef, Take&& take) {
  // Kept in locals so that the loop does not store them for every line.
  size_t pos = posRef;
  size_t scan = scanRef;
  bool skipLf = skipLfRef;
  bool complete = true;
  if (skipLf && pos < end) {
    if (buf[pos] == '\n') ++pos;
    skipLf = false;
    scan = std::max(scan, pos);
  }
  while (pos < end) {
    size_t from = std::max(pos, scan);
    const uint8_t* cr = findCr(buf + from, buf + end);
    size_t lineEnd;
    size_t next;
    bool pendingLf = false;
    uint32_t count = 1;
    if (cr == nullptr) {
      if (!eof) {
        scan = end;
        break;
      }
      lineEnd = next = end;
    } else {
      lineEnd = static_cast<size_t>(cr - buf);
      if (lineEnd + 1 < end) {
        if (buf[lineEnd + 1] == '\n') {
          next = lineEnd + 2;
          if constexpr (kRuns) {
            const size_t period = next - pos;
            // (Most lines do not repeat. A short line is compared at once;
            // for a longer one the place of the next line end tells first,
            // since lines that differ may share a long start.)
            const bool maySame =
                period <= 16 || (next + period <= end && buf[next + period - 2] == '\r');
            const size_t same = maySame ? repeatLength(buf + next, buf + end, period) : 0;
            if (same >= period) {
              size_t repeats = std::min<size_t>(same / period, UINT32_MAX - 1);
              count += static_cast<uint32_t>(repeats);
              next += repeats * period;
            }
          }
        } else {
          next = lineEnd + 1;
        }
      } else {
        next = lineEnd + 1;
        pendingLf = !eof;
      }
    }
    bool taken;
    if constexpr (kRuns) {
      taken = take(pos, lineEnd - pos, count);
    } else {
      (void)count;
      taken = take(pos, lineEnd - pos);
    }
    if (!taken) {
      scan = lineEnd;
      complete = false;
      break;
    }
    pos = next;
    scan = next;
    skipLf = pendingLf;
  }
  posRef = pos;
  scanRef = scan;
  skipLfRef = skipLf;
  return complete;
}

// Calls take(start, size) for each line that is complete in buf[pos, end)
// and, when `eof` says no byte follows `end`, for a last line without line
// end. pos is the first byte of the next line; no CR lies in [pos, scan);
// skipLf says that the previous line ended with a CR as the last byte seen,
// so an LF at pos is still part of that line end. Returns false, with pos at
// the refused line, when take returns false for it.
template <class Take>
bool splitLines(const uint8_t* buf, size_t end, bool eof, size_t& pos, size_t& scan, bool& skipLf,
                Take&& take) {
  return splitInto<false>(buf, end, eof, pos, scan, skipLf, std::forward<Take>(take));
}

// splitLines for input with runs of equal lines: calls take(start, size,
// count) for each line, where count > 1 says that the line and its CR LF
// repeat count - 1 more times right behind it. Runs are found only up to
// `end` and only for lines that end with CR LF; a run may also be offered in
// several pieces. When take refuses, pos is at the start of the refused run.
template <class Take>
bool splitRuns(const uint8_t* buf, size_t end, bool eof, size_t& pos, size_t& scan, bool& skipLf,
               Take&& take) {
  return splitInto<true>(buf, end, eof, pos, scan, skipLf, std::forward<Take>(take));
}

// Where the split of a buffer stands, for splitLines and splitRuns.
struct SplitState {
  size_t pos = 0;       // first byte of the next line
  size_t scan = 0;      // no CR in [pos, scan)
  bool skipLf = false;  // the last line ended with a CR as the last byte seen
  bool eof = false;     // no byte follows the buffer's end

  // The bytes before pos were dropped from the buffer: the split goes on at 0.
  void rebase() {
    scan = scan > pos ? scan - pos : 0;
    pos = 0;
  }
};

// The bytes that one stage leaves unsplit when the next takes over the
// input, and the split state for them (at their start). Valid until the stage
// that leaves them gives up its input.
struct Unsplit {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  SplitState state;
};

// The bytes of `buf` from state.pos to `end`, for the next stage.
inline Unsplit unsplitOf(const uint8_t* buf, size_t end, const SplitState& state) {
  Unsplit rest{buf + state.pos, end - state.pos, state};
  rest.state.rebase();
  return rest;
}

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_LINES_H_
