#include "records/cutter.h"

#include <cstring>

#include "basis/failure.h"
#include "basis/print.h"
#include "basis/scan.h"
#include "basis/text.h"

namespace morvix {
namespace {

constexpr std::size_t kStampLength = 20;

// Everything of `t` after position `p` (0-based), or nothing.
std::string_view after(std::string_view t, std::size_t p) {
  return p + 1 >= t.size() ? std::string_view{}
                           : std::string_view(t.data() + p + 1, t.size() - p - 1);
}

// The first `n` bytes of `t`. REQUIRES: n <= t.size().
std::string_view first(std::string_view t, std::size_t n) { return std::string_view(t.data(), n); }

// The position of `c` in `t`, or the length of `t` when it holds none: the
// search of a text with the byte appended.
std::size_t findOrEnd(std::string_view t, char c) {
  const void* at = t.empty() ? nullptr : std::memchr(t.data(), c, t.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - t.data()) : t.size();
}

constexpr int kPipeFields = 8;

// The positions of the first `most` '|' of `t`, into `at`; returns how many
// there are. Sixteen bytes at a time.
int findPipes(std::string_view t, std::size_t* at, int most) {
  int found = 0;
  std::size_t i = 0;
  const char* bytes = t.data();
  for (; i + scan::kBlockWidth <= t.size(); i += scan::kBlockWidth) {
    unsigned mask = scan::equalMask(reinterpret_cast<const unsigned char*>(bytes + i), '|');
    while (mask != 0) {
      at[found++] = i + scan::firstOf(mask);
      if (found == most) return found;
      mask &= mask - 1;
    }
  }
  for (; i < t.size(); ++i) {
    if (bytes[i] != '|') continue;
    at[found++] = i;
    if (found == most) return found;
  }
  return found;
}

void echo(std::string_view label, std::string_view value) {
  // One item, so the fit rule sees label and value together.
  static Text item;
  item.assign(label);
  item.append(value);
  printText(item, true);
}

}  // namespace

std::optional<ValueRecord> cutRecord(std::string_view line) {
  std::string_view work =
      line.size() > kStampLength ? after(line, kStampLength - 1) : std::string_view{};
  // The work text is searched once for its first eight '|'; pipe field k
  // runs from behind delimiter k - 1 to delimiter k, or to the end of the
  // work text for the first field that has none (fields 6 to 8 may end
  // there), and the fields behind that one are empty.
  std::size_t pipes[kPipeFields + 1];
  int found = findPipes(work, pipes + 1, kPipeFields);
  if (found < 5) return std::nullopt;
  auto field = [&](int k) -> std::string_view {
    if (k > found + 1) return {};
    std::size_t start = k == 1 ? 0 : pipes[k - 1] + 1;
    std::size_t end = k <= found ? pipes[k] : work.size();
    return std::string_view(work.data() + start, end - start);
  };

  ValueRecord record;
  record.values[0] = trimmedView(field(1));
  record.values[1] = trimmedView(field(2));
  record.values[2] = trimmedView(field(3));

  std::string_view field5 = field(5);
  std::size_t q = findOrEnd(field5, ' ');
  record.values[3] = trimmedView(first(field5, q));
  std::string_view rest = after(field5, q);
  q = findOrEnd(rest, ' ');
  record.values[4] = trimmedView(after(rest, q));
  record.values[5] = trimmedView(first(rest, q));

  record.values[6] = trimmedView(field(6));
  record.values[7] = trimmedView(field(7));
  record.values[8] = trimmedView(field(8));
  std::string_view tail =
      found >= kPipeFields ? trimmedView(after(work, pipes[kPipeFields])) : std::string_view{};
  record.values[9] = tail.empty() ? std::string_view{} : first(tail, tail.size() - 1);
  return record;
}

[[gnu::flatten]] void processRecordLine(std::string_view line, SourcePlace where) {
  std::optional<ValueRecord> record = cutRecord(line);
  checkInterrupt();
  if (!record) return;
  if (compareText(record->value(2), "-") != Order::kEqual) echo("Frag1: ", record->value(2));
  checkInterrupt();
  if (compareText(record->value(3), "-") != Order::kEqual) echo("Frag2: ", record->value(3));
  checkInterrupt();
  for (int k = 1; k <= kValueCount; ++k) {
    printText(k, record->value(k), true, where);
    checkInterrupt();
  }
}

}  // namespace morvix
