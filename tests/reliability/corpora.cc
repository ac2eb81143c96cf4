/*
 * Builds log contents in memory as strings; apart from the random bytes, each generator starts
 * from record(), so its lines share one layout.
 */
#include "corpora.h"

#include <random>

#include "support/run_dir.h"

namespace morvix::reliability::corpora {
namespace {

std::string record(const std::string& work) { return test::recordLine(work); }

}  // namespace

std::string garbage(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    int pick = byte(random);
    if (pick < 21) {
      bytes += '|';
    } else if (pick < 27) {
      bytes += '\r';
    } else {
      int b = byte(random);
      // A dropped 26 adds nothing, which is why the loop checks the length reached, not the draws.
      if (b != 26) bytes += static_cast<char>(b);
    }
  }
  return bytes;
}

std::string allByteValues(int rounds) {
  std::string bytes;
  for (int r = 0; r < rounds; ++r) {
    std::string work;
    for (int b = 0; b < 256; ++b) {
      if (b == 26 || b == 13) continue;
      work += static_cast<char>(b);
      // Cuts shift each round: round 0 cuts after 0, 23, 46, round 1 after 1, 24, 47.
      if (b % 23 == r % 23) work += '|';
    }
    bytes += record(work + "|||||||||") + "\r\n";
  }
  return bytes;
}

std::string lineOfLength(std::size_t length) {
  std::string line = record("host|-|-|z|GET /long HTTP/1.0|200|1|-|");
  // `length` must exceed the prefix or the unsigned subtraction wraps; the 1 is for the closing
  // bar.
  line += std::string(length - line.size() - 1, 'u');
  return line + "|";
}

std::string strayControlBytes() {
  std::string zero(1, '\0');
  // The literal is split after \x1a because the c of "cut" would be read as another hex digit.
  return record("h" + zero + "1|-|-|z|GET /a HTTP/1.0|200|1|-|ua|" + zero) + "\r\n" + zero + zero +
         record("h2|-|-|z|GET /b HTTP/1.0|200|1|-|ua|") + "\r\n" +
         // clang-format off
         record("h3|-|u\x1a" "cut|z|GET /c HTTP/1.0|200|1|-|ua|") + "\r\n" +
         // clang-format on
         record("h4|-|-|z|GET /never HTTP/1.0|200|1|-|ua|") + "\r\n";
}

std::string recordsEndedBy(const std::string& end, int lines) {
  std::string bytes;
  for (int i = 0; i < lines; ++i) {
    // Hosts repeat, paths do not: 50 lines give h0 17 times, h2 16 times.
    bytes += record("h" + std::to_string(i % 3) + "|-|-|z|GET /x" + std::to_string(i) +
                    " HTTP/1.0|200|1|-|ua|") +
             end;
  }
  return bytes;
}

}  // namespace morvix::reliability::corpora
