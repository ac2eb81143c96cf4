/*
 * Cuts the input into views of its lines, sorts those and copies them out, so the input must stay
 * alive only during the call.
 */
#include "support/line_sort.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace morvix::test {

std::string referenceSort(std::string_view input, bool reverse) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t cr = input.find('\r', start);
    if (cr == std::string_view::npos) {
      lines.push_back(input.substr(start));
      break;
    }
    lines.push_back(input.substr(start, cr - start));
    start = cr + 1;
    // Only one LF goes with the CR: "a\r\n\nb" gives "a" and "\nb".
    if (start < input.size() && input[start] == '\n') ++start;
  }
  std::sort(lines.begin(), lines.end(), [](std::string_view a, std::string_view b) {
    int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    // When the shared bytes are equal, length decides: "ab" comes before "abc".
    return c != 0 ? c < 0 : a.size() < b.size();
  });
  if (reverse) std::reverse(lines.begin(), lines.end());
  std::string out;
  for (std::string_view line : lines) {
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

}  // namespace morvix::test
