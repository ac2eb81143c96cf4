#include "basis/run_error.h"

#include <string_view>

namespace morvix {

std::uint32_t locationOf(const SourcePlace& where) {
  // Only the file's own name counts, so the location does not depend on the
  // directory the program was built in.
  std::string_view file = where.file_;
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : file) hash = (hash ^ c) * 16777619u;
  std::uint32_t segment = (hash ^ (hash >> 16)) & 0xFFFFu;
  return (segment << 16) | (where.line_ & 0xFFFFu);
}

void raiseRunError(int number, SourcePlace where) {
  throw RunError{number, locationOf(where)};
}

}  // namespace morvix
