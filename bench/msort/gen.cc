// Writes test inputs for the msort benchmark to standard output: CR LF lines
// shaped like fields of web server logs.
//   gen url N SEED     URL paths, Zipf-distributed over about 200,000 values
//   gen status N SEED  3-digit status codes, about 20 values
//   gen token N SEED   nearly unique 30-byte tokens
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds the chosen kind of value from one seeded generator and sends the lines through a buffered
// Out to descriptor 1. For URLs, main first makes a fixed pool of paths and then draws from it by
// rank, so LINES changes the number of draws but not the pool. Status codes come from a weighted
// table, and tokens are made afresh for each line. Out writes its remaining bytes when main
// returns.
constexpr size_t kUrlValues = 200000;

class Out {
 public:
  ~Out() { flush(); }
  void line(const std::string& s) {
    // The 2 is for CR LF; flushing first keeps the buffer within kSize unless a single line is
    // longer.
    if (buffer_.size() + s.size() + 2 > kSize) flush();
    buffer_ += s;
    buffer_ += "\r\n";
  }
  void flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
      ssize_t n = ::write(1, buffer_.data() + done, buffer_.size() - done);
      // A failed write ends the program at once with status 1; std::exit skips the destructor of
      // main's Out, so flush is not entered again.
      if (n <= 0) std::exit(1);
      done += static_cast<size_t>(n);
    }
    buffer_.clear();
  }

 private:
  static constexpr size_t kSize = 1 << 20;
  std::string buffer_;
};

// The i-th distinct URL path: a few shapes with shared prefixes.
std::string urlPath(size_t i, std::mt19937_64& rng) {
  static const char* const kSections[] = {"static", "api",  "blog",   "shop",   "img",
                                          "docs",   "user", "search", "assets", "news"};
  static const char* const kExt[] = {".html", ".png", ".js", ".css", ".jpg", "", ".json"};
  static const char* const kLocales[] = {"/en-us/", "/de-de/", "/fr-fr/", "/es-es/"};
  std::string s = kLocales[rng() % 4];
  s += kSections[rng() % 10];
  // The shape follows from i, so each takes a quarter of the pool and neighbouring ranks differ in
  // shape.
  switch (i % 4) {
    case 0:
      s += "/v" + std::to_string(1 + rng() % 3) + "/items/" + std::to_string(rng() % 1000000);
      break;
    case 1:
      s += "/" + std::to_string(2015 + rng() % 10) + "/" + std::to_string(1 + rng() % 12) +
           "/page-" + std::to_string(rng() % 100000);
      break;
    case 2: s += "/files/f" + std::to_string(rng() % 10000000); break;
    default: s += "/p" + std::to_string(rng() % 1000) + "/q" + std::to_string(rng() % 10000); break;
  }
  s += kExt[rng() % 7];
  if (rng() % 2 == 0) s += "?ref=" + std::to_string(rng() % 100000);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gen url|status|token LINES SEED\n");
    return 2;
  }
  std::string kind = argv[1];
  size_t lines = std::strtoull(argv[2], nullptr, 10);
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
  Out out;
  if (kind == "url") {
    std::vector<std::string> values;
    for (size_t i = 0; i < kUrlValues; ++i) values.push_back(urlPath(i, rng));
    std::vector<double> cumulative(kUrlValues);
    double sum = 0;
    for (size_t i = 0; i < kUrlValues; ++i) {
      // Running sums of 1/rank^0.9, left undivided: 1, 1.536, 1.908 and so on. The draw below
      // therefore ranges up to sum instead of 1.
      cumulative[i] = sum += 1.0 / std::pow(static_cast<double>(i) + 1.0, 0.9);
    }
    std::uniform_real_distribution<double> u(0, sum);
    for (size_t i = 0; i < lines; ++i) {
      // The first sum not below the draw gives the index: 1.2 lies between 1 and 1.536, so k is 1.
      size_t k = static_cast<size_t>(
          std::lower_bound(cumulative.begin(), cumulative.end(), u(rng)) - cumulative.begin());
      out.line(values[std::min(k, kUrlValues - 1)]);
    }
  } else if (kind == "status") {
    static const int kCodes[] = {200, 304, 404, 301, 302, 206, 500, 403, 401, 400,
                                 503, 502, 201, 204, 307, 308, 416, 429, 504, 499};
    // Parallel to kCodes, one weight for each code; an extra weight would index past the codes.
    // The distribution scales them itself: they total 99, so 200 comes up in about 71 percent of
    // lines.
    static const double kWeights[] = {70,  8,   6,   3,   3,   2,   1.5, 1.2,  1,    1,
                                      0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0.1, 0.05, 0.03, 0.02};
    std::discrete_distribution<int> pick(std::begin(kWeights), std::end(kWeights));
    for (size_t i = 0; i < lines; ++i) out.line(std::to_string(kCodes[pick(rng)]));
  } else if (kind == "token") {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string token(30, ' ');
    for (size_t i = 0; i < lines; ++i) {
      // Overwrites all 30 characters, so nothing carries over from the previous line. 62 leaves
      // out the terminating null of kAlphabet.
      for (char& c : token) c = kAlphabet[rng() % 62];
      out.line(token);
    }
  } else {
    std::fprintf(stderr, "gen: unknown kind '%s'\n", kind.c_str());
    return 2;
  }
  return 0;
}
