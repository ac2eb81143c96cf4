// Writes a directory of synthetic Quobal logs that look like a busy web
// gateway's: Zipf-distributed hosts, URLs, referrers and user agents, mostly
// "-" idents and users, realistic methods, protocols, status codes and sizes,
// and a few short and malformed lines.  The output depends only on the seed,
// the byte budget and the number of files.
//
// Usage: generate-bin SEED BYTES FILES OUTDIR

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Draws large word lists once from the seed, then fills each file by picking entries from them
// until it has its share of bytes. main builds a Vocabulary and Models whose ranks index its
// lists, and gives each file its own Random and Writer. writeLine draws the ranks and puts the
// chosen fields into the Writer. One Clock is handed on from file to file, so the stamps go on
// where the previous file stopped. Draws come in sequence, so adding or moving one changes what
// follows it.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // SplitMix64: the state only steps by a constant and the mixing works on a copy, so any seed
  // will do, zero included.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them to [0, 1); 0 can
  // occur, 1 cannot.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Gives 0 to n-1 from a single draw: with n = 223, a unit of 0.5 gives 111.
  size_t below(size_t n) { return static_cast<size_t>(unit() * static_cast<double>(n)); }
  bool chance(double p) { return unit() < p; }

 private:
  uint64_t state_;
};

// Ranks 0..n-1 with probability proportional to 1/(rank+1)^s.
class Zipf {
 public:
  // Stores running sums divided by their total, so the last entry is 1. For n = 3 and s = 1 they
  // are 0.545, 0.818 and 1. n must be at least 1, because draw() clamps to the last index.
  Zipf(size_t n, double s) : cdf_(n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
      sum += 1.0 / std::pow(static_cast<double>(i + 1), s);
      cdf_[i] = sum;
    }
    for (double& c : cdf_) c /= sum;
  }
  // Binary search for the first entry not below the draw; with the three entries above, 0.6 gives
  // rank 1.
  size_t draw(Random& r) const {
    auto it = std::lower_bound(cdf_.begin(), cdf_.end(), r.unit());
    return std::min(static_cast<size_t>(it - cdf_.begin()), cdf_.size() - 1);
  }

 private:
  std::vector<double> cdf_;
};

struct Weighted {
  const char* text;
  double weight;
};

// Walks the table, taking each weight off a point drawn within the total. In kProtocols the total
// is 100: a draw of 0.9 gives 90, less 80 leaves 10, which is below 15, so HTTP/1.0 is chosen.
template <size_t N>
const char* pick(const Weighted (&table)[N], Random& r) {
  double total = 0;
  for (const Weighted& w : table) total += w.weight;
  double x = r.unit() * total;
  for (const Weighted& w : table) {
    if (x < w.weight) return w.text;
    x -= w.weight;
  }
  // Rounding in the subtractions could carry x past the last weight, so the last entry takes what
  // is left.
  return table[N - 1].text;
}

template <size_t N>
const char* any(const char* const (&table)[N], Random& r) {
  return table[r.below(N)];
}

const Weighted kMethods[] = {{"GET", 88},     {"POST", 7},      {"HEAD", 3},       {"PUT", 0.7},
                             {"DELETE", 0.3}, {"OPTIONS", 0.5}, {"PROPFIND", 0.05}};
const Weighted kProtocols[] = {{"HTTP/1.1", 80}, {"HTTP/1.0", 15}, {"HTTP/2.0", 5}};
const Weighted kStatus[] = {{"200", 75},  {"304", 8},   {"404", 7},   {"301", 3},
                            {"302", 2},   {"206", 1.5}, {"500", 1},   {"403", 1},
                            {"503", 0.5}, {"401", 0.5}, {"400", 0.3}, {"416", 0.05}};
const char* const kIdents[] = {"qb-batch", "gw07",   "node-3", "relay", "ops",
                               "cron",     "nagios", "backup", "sync",  "ldap"};
const char* const kZones[] = {"+0000", "+0100", "+0200"};
const char* const kDirs[] = {"",           "images/",   "css/",        "js/",        "blog/",
                             "docs/",      "api/v1/",   "api/v2/",     "downloads/", "static/img/",
                             "news/2015/", "products/", "support/kb/", "files/pub/", "media/"};
const char* const kWords[] = {
    "index",  "about",   "contact", "logo",      "style",   "main",          "app",
    "search", "report",  "kibana",  "dashboard", "install", "release-notes", "faq",
    "login",  "cart",    "item",    "banner",    "feed",    "sitemap",       "archive",
    "view",   "profile", "status",  "chart",     "map",     "help",          "terms"};
const char* const kExts[] = {".html", ".htm",  ".png", ".jpg", ".gif", ".css", ".js",
                             ".php",  ".json", ".xml", ".pdf", ".zip", "",     "/"};
const char* const kSites[] = {"http://www.example.com", "https://www.example.com",
                              "http://shop.example.com", "http://blog.example.org"};
const char* const kEngines[] = {"https://www.google.com/search?q=", "http://www.bing.com/search?q=",
                                "https://duckduckgo.com/?q=", "http://search.yahoo.com/search?p=",
                                "https://yandex.ru/search/?text="};
// Each pattern must hold exactly three %d, since format3 passes three ints and the compiler cannot
// check a pattern chosen at run time.
const char* const kBrowsers[] = {
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/%d.0.%d.%d "
    "Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_%d_%d) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/%d.0.1750.152 Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64; rv:%d.0) Gecko/20100101 Firefox/%d.%d",
    "Mozilla/5.0 (Windows NT 6.%d; rv:%d.0) Gecko/20100101 Firefox/%d.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS %d_%d like Mac OS X) AppleWebKit/537.51.2 (KHTML, like "
    "Gecko) Version/%d.0 Mobile/11D257 Safari/9537.53",
    "Mozilla/4.0 (compatible; MSIE %d.0; Windows NT 5.1; Trident/%d.0; .NET CLR 2.0.%d)",
    "Mozilla/5.0 (compatible; Googlebot/2.%d; +http://www.google.com/bot.html) v%d.%d",
    "Mozilla/5.0 (compatible; bingbot/2.%d; +http://www.bing.com/bingbot.htm) r%d.%d",
    "curl/7.%d.%d (x86_64-pc-linux-gnu) libcurl/7.%d",
    "Wget/1.%d.%d (linux-gnu) build %d",
    "Java/1.%d.0_%d r%d",
    "UniversalFeedParser/%d.%d.%d +https://code.google.com/p/feedparser/",
};

std::string format3(const char* pattern, int a, int b, int c) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
  return buffer;
}

struct Vocabulary {
  // The order of urls is also their popularity, as a rank drawn from Models is used directly as
  // the index. url_sizes runs parallel to urls and must grow with it.
  std::vector<std::string> hosts, users, urls, referrers, agents;
  std::vector<uint32_t> url_sizes;

  explicit Vocabulary(Random& r) {
    for (int i = 0; i < 60000; ++i) {
      char b[64];
      // The first number stays below 224, where multicast addresses begin, and the last avoids 0
      // and 255.
      int a = 1 + static_cast<int>(r.below(223)), c = static_cast<int>(r.below(256)),
          d = static_cast<int>(r.below(256)), e = 1 + static_cast<int>(r.below(254));
      if (r.chance(0.1))
        std::snprintf(b, sizeof b, "host-%d-%d-%d-%d.dyn.example.net", a, c, d, e);
      else
        std::snprintf(b, sizeof b, "%d.%d.%d.%d", a, c, d, e);
      hosts.emplace_back(b);
    }
    const char* const first[] = {"m", "a", "k", "j", "s", "t", "p", "r", "e", "b"};
    const char* const last[] = {"huber", "weiss", "lang", "maier",  "koch", "berger",
                                "wolf",  "frank", "roth", "brandt", "kern", "seidel"};
    for (int i = 0; i < 300; ++i)
      users.push_back(std::string(any(first, r)) + any(last, r) + std::to_string(i % 37));
    for (int i = 0; i < 300000; ++i) {
      std::string u = std::string("/") + any(kDirs, r) + any(kWords, r);
      if (r.chance(0.7)) u += "-" + std::to_string(r.below(5000));
      u += any(kExts, r);
      if (r.chance(0.08)) u += "?id=" + std::to_string(r.below(100000));
      urls.push_back(u);
      // Three uniform draws less 1.5 give a bell-like spread from -1.5 to 1.5, so sizes run from
      // about 90 to 36,000 bytes around a middle of 1,800. The exponential makes large sizes rare;
      // the cap keeps the cast within 32 bits should the constants grow.
      double size = std::exp(7.5 + 2.0 * (r.unit() + r.unit() + r.unit() - 1.5));
      url_sizes.push_back(static_cast<uint32_t>(std::min(size, 4.0e9)));
    }
    for (int i = 0; i < 5000; ++i) {
      // One in three is a page on one of the sites, taken from the 2,000 most popular URLs; the
      // others are search queries. This loop needs urls to be filled already.
      if (i % 3 == 0)
        referrers.push_back(std::string(any(kSites, r)) + urls[r.below(2000)]);
      else
        referrers.push_back(std::string(any(kEngines, r)) + any(kWords, r) + "+" + any(kWords, r) +
                            "&hl=" + std::to_string(r.below(90)));
    }
    for (int i = 0; i < 3000; ++i) {
      int a = 5 + static_cast<int>(r.below(40)), b = static_cast<int>(r.below(10)),
          c = static_cast<int>(r.below(3000));
      agents.push_back(format3(any(kBrowsers, r), a, b, c));
    }
  }
};

// Date and time of the record stamps, moving forward line by line.
class Clock {
 public:
  // Carries from seconds up to the day, so 23:59:59 plus 2 becomes 00:00:01 on the next day.
  // seconds must not be negative, as nothing borrows downwards.
  void advance(int seconds) {
    second_ += seconds;
    while (second_ >= 60) {
      second_ -= 60;
      ++minute_;
    }
    while (minute_ >= 60) {
      minute_ -= 60;
      ++hour_;
    }
    while (hour_ >= 24) {
      hour_ -= 24;
      nextDay();
    }
  }
  // Writes the 20-byte stamp "YYYY-MM-DD HH:MM:SS ".
  void stamp(char* out) const {
    // The template supplies the separators and the digits overwrite its zeros. No terminating null
    // is written, so callers must pass the length 20.
    std::memcpy(out, "0000-00-00 00:00:00 ", 20);
    digits(out, year_, 4);
    digits(out + 5, month_, 2);
    digits(out + 8, day_, 2);
    digits(out + 11, hour_, 2);
    digits(out + 14, minute_, 2);
    digits(out + 17, second_, 2);
  }

 private:
  // Fills from the right and pads with zeros: 7 in width 2 becomes "07". Digits beyond the width
  // are dropped.
  static void digits(char* out, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
  }
  void nextDay() {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Every fourth year counts as a leap year, which agrees with the calendar through 2099.
    int days = kDays[month_ - 1] + (month_ == 2 && year_ % 4 == 0 ? 1 : 0);
    if (++day_ > days) {
      day_ = 1;
      if (++month_ > 12) {
        month_ = 1;
        ++year_;
      }
    }
  }
  int year_ = 2015, month_ = 5, day_ = 17, hour_ = 0, minute_ = 0, second_ = 0;
};

// Owns its descriptor from open to close, so pass it by reference: a copy would flush and close
// the same descriptor again.
class Writer {
 public:
  explicit Writer(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)), path_(path) {
    if (fd_ < 0) fail(path);
  }
  // The last buffered bytes reach the file only here. close is checked because some file systems
  // report a failed write that late.
  ~Writer() {
    flush();
    if (::close(fd_) != 0) fail(path_);
  }
  // Flushes before the limit would be passed; a single piece larger than the limit is still
  // buffered whole. bytes_ counts what was accepted, flushed or not, and main relies on that to
  // end a file.
  void put(const char* p, size_t n) {
    if (buffer_.size() + n > kLimit) flush();
    buffer_.append(p, n);
    bytes_ += n;
  }
  uint64_t bytes() const { return bytes_; }
  void put(const std::string& s) { put(s.data(), s.size()); }
  void put(const char* s) { put(s, std::strlen(s)); }

 private:
  static constexpr size_t kLimit = 1 << 20;
  void flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
      // write may take only part of the buffer, so the loop goes on from done; an interrupted call
      // is repeated.
      ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail(path_);
      done += static_cast<size_t>(n);
    }
    buffer_.clear();
  }
  // Must be called before anything else changes errno. std::exit does not destroy local objects,
  // so a failing flush is not entered again through the destructor.
  [[noreturn]] static void fail(const std::string& path) {
    std::fprintf(stderr, "generate: %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
  int fd_;
  std::string path_;
  std::string buffer_;
  uint64_t bytes_ = 0;
};

// The sizes must match the list lengths in Vocabulary, because writeLine indexes with the ranks
// unchecked. A larger exponent gathers more draws on the first ranks.
struct Models {
  Zipf hosts{60000, 1.1}, users{300, 1.0}, urls{300000, 1.05}, referrers{5000, 1.1},
      agents{3000, 1.3};
};

// One record line, or now and then a damaged one, ended by CR LF.
void writeLine(Writer& w, Random& r, const Vocabulary& v, const Models& m, Clock& clock) {
  char stamp[20];
  clock.advance(static_cast<int>(r.below(3)));
  clock.stamp(stamp);
  // About one line in 5,000. Entry 0 is a wholly empty line, without even a stamp.
  if (r.chance(0.0002)) {
    static const char* const kDamaged[] = {"", "connection reset by peer", "|||",
                                           "x|-|-|+0000|GET /", "x|-|-|+0000"};
    size_t which = r.below(5);
    if (which > 0) w.put(stamp, 20);
    w.put(kDamaged[which]);
    w.put("\r\n", 2);
    return;
  }
  w.put(stamp, 20);
  w.put(v.hosts[m.hosts.draw(r)]);
  w.put("|", 1);
  w.put(r.chance(0.015) ? any(kIdents, r) : "-");
  w.put("|", 1);
  w.put(r.chance(0.04) ? v.users[m.users.draw(r)].c_str() : "-");
  w.put("|", 1);
  w.put(any(kZones, r));
  w.put("|", 1);
  const char* method = pick(kMethods, r);
  // The index is kept because the path and the size below must come from the same entry.
  size_t url = m.urls.draw(r);
  w.put(method);
  w.put(" ", 1);
  w.put(v.urls[url]);
  w.put(" ", 1);
  w.put(pick(kProtocols, r));
  w.put("|", 1);
  const char* status = pick(kStatus, r);
  w.put(status);
  w.put("|", 1);
  // These responses carry no body, so the size is "-". Other answers outside 2xx get a small size
  // of 200 to 599 in place of the URL's own.
  if (std::strcmp(status, "304") == 0 || std::strcmp(method, "HEAD") == 0) {
    w.put("-", 1);
  } else {
    uint32_t size = v.url_sizes[url];
    if (status[0] != '2') size = static_cast<uint32_t>(200 + r.below(400));
    w.put(std::to_string(size));
  }
  w.put("|", 1);
  // One draw splits three ways: 35 percent have no referrer, 40 percent a popular page of the
  // first site, 25 percent an entry of the referrer list.
  double ref = r.unit();
  if (ref < 0.35)
    w.put("-", 1);
  else if (ref < 0.75)
    w.put(std::string(kSites[0]) + v.urls[m.urls.draw(r)]);
  else
    w.put(v.referrers[m.referrers.draw(r)]);
  w.put("|", 1);
  w.put(v.agents[m.agents.draw(r)]);
  w.put("|\r\n", 3);
}

std::string fileName(size_t index) {
  // Gateways 1 to 8, a running number each; every seventh file in capitals,
  // as some Quobal installations write them.
  char b[32];
  bool upper = index % 7 == 3;
  // Remainder and quotient together identify the index, so names do not collide: index 3 gives
  // GW04-0001.QBL, index 8 gives gw01-0002.qbl.
  std::snprintf(b, sizeof b, upper ? "GW%02zu-%04zu.QBL" : "gw%02zu-%04zu.qbl", index % 8 + 1,
                index / 8 + 1);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: generate-bin SEED BYTES FILES OUTDIR\n");
    return 2;
  }
  uint64_t seed = std::strtoull(argv[1], nullptr, 10);
  // Read as a double so that forms such as 2e9 work; a fraction is dropped later.
  double bytes = std::strtod(argv[2], nullptr);
  size_t files = std::strtoull(argv[3], nullptr, 10);
  std::string out = argv[4];
  if (files < 1 || bytes < 1) {
    std::fprintf(stderr, "generate: BYTES and FILES must be at least 1\n");
    return 2;
  }
  Random r(seed);
  Vocabulary vocabulary(r);
  Models models;
  Clock clock;
  // Each file gets an equal share of the budget; the lines of a file depend
  // on the seed and the file's number alone.
  uint64_t total = static_cast<uint64_t>(bytes);
  for (size_t f = 0; f < files; ++f) {
    // Differences of rounded-down bounds add up to the total exactly: 10 bytes in 3 files give 3,
    // 3 and 4. A file may pass its share by part of its last line.
    uint64_t share = total * (f + 1) / files - total * f / files;
    Random lines(seed * 1000003u + f);
    // Destroyed at the end of each pass, which flushes and closes this file before the next is
    // opened.
    Writer w(out + "/" + fileName(f));
    while (w.bytes() < share) writeLine(w, lines, vocabulary, models, clock);
  }
  return 0;
}
