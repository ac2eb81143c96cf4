// What the fuzz targets share: a failed invariant ends the process with a
// message, so that libFuzzer records the input as a crash.
#ifndef MORVIX_FUZZ_FUZZ_CHECK_H_
#define MORVIX_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace morvix::fuzz {

// Aborts with `what` unless `ok`.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// `bytes` printed with C escapes, for the message of a broken invariant.
inline void dump(const char* label, std::string_view bytes) {
  std::fprintf(stderr, "%s (%zu bytes): \"", label, bytes.size());
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", c);
    }
  }
  std::fputs("\"\n", stderr);
}

}  // namespace morvix::fuzz

#endif  // MORVIX_FUZZ_FUZZ_CHECK_H_
