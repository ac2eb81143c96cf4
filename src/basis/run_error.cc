#include "basis/run_error.h"

#include <string_view>

namespace morvix {

std::uint32_t locationOf(const SourcePlace& where) {
  // Only the file's directory and name count, so the location depends
  // neither on where the sources were built nor on the path the compiler
  // was given (the build tree reaches headers through links of its own).
  std::string_view file = where.file_;
  std::size_t slash = file.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    std::size_t before = file.rfind('/', slash - 1);
    if (before != std::string_view::npos) file.remove_prefix(before + 1);
  }
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : file) hash = (hash ^ c) * 16777619u;
  std::uint32_t segment = (hash ^ (hash >> 16)) & 0xFFFFu;
  return (segment << 16) | (where.line_ & 0xFFFFu);
}

void raiseRunError(ErrorNumber number, SourcePlace where) {
  throw RunError{number, locationOf(where)};
}

}  // namespace morvix
