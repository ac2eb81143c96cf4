#include "records/cutter.h"

#include <cstring>

#include "basis/failure.h"
#include "basis/print.h"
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

void echo(std::string_view label, std::string_view value) {
  // One item, so the fit rule sees label and value together.
  static Text item;
  item.assign(label);
  item.append(value);
  printText(item, true);
}

}  // namespace

std::optional<ValueRecord> cutRecord(std::string_view line) {
  std::string_view work = line.size() > kStampLength ? after(line, kStampLength - 1) : std::string_view{};
  ValueRecord record;
  std::string_view field5;
  for (int field = 1; field <= 5; ++field) {
    std::size_t p = findOrEnd(work, '|');
    if (p == work.size()) return std::nullopt;
    std::string_view part = first(work, p);
    work = after(work, p);
    if (field <= 3) record.values[static_cast<std::size_t>(field - 1)] = trimmedView(part);
    if (field == 5) field5 = part;
  }

  std::size_t q = findOrEnd(field5, ' ');
  record.values[3] = trimmedView(first(field5, q));
  std::string_view rest = after(field5, q);
  q = findOrEnd(rest, ' ');
  record.values[4] = trimmedView(after(rest, q));
  record.values[5] = trimmedView(first(rest, q));

  for (int value = 7; value <= 9; ++value) {
    std::size_t p = findOrEnd(work, '|');
    record.values[static_cast<std::size_t>(value - 1)] = trimmedView(first(work, p));
    work = after(work, p);
  }
  std::string_view tail = trimmedView(work);
  record.values[9] = tail.empty() ? std::string_view{} : first(tail, tail.size() - 1);
  return record;
}

void processRecordLine(std::string_view line) {
  std::optional<ValueRecord> record = cutRecord(line);
  checkInterrupt();
  if (!record) return;
  if (compareText(record->value(2), "-") != Order::kEqual) echo("Frag1: ", record->value(2));
  checkInterrupt();
  if (compareText(record->value(3), "-") != Order::kEqual) echo("Frag2: ", record->value(3));
  checkInterrupt();
  for (int k = 1; k <= kValueCount; ++k) {
    printText(k, record->value(k), true);
    checkInterrupt();
  }
}

}  // namespace morvix
