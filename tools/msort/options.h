// The command line of msort: GNU-style options, the memory budget and its
// defaults, the help and version texts.
#ifndef MORVIX_MSORT_OPTIONS_H_
#define MORVIX_MSORT_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvix::msort {

struct Options {
  bool reverse = false;
  uint64_t budget = 0;   // bytes of memory for lines and their records
  std::string tempDir;   // where sorted runs go when the input exceeds the budget
  unsigned threads = 1;  // at least 1
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Options: -r/--reverse,
// -S SIZE/--buffer-size=SIZE, -T DIR/--temporary-directory=DIR,
// --parallel=N, --help, --version; short options may be bundled (-rS1M) and
// take their value attached or as the next argument. Defaults: budget from
// defaultBudget(), tempDir from TMPDIR (else /tmp), threads from
// availableCpus(). Throws SortError for an unknown option, a missing or bad
// value, or any operand.
Options parseOptions(const std::vector<std::string>& args);

// SIZE: a decimal number with an optional suffix: b (bytes), K, M, G, T
// (powers of 1024; no suffix means K), or % of physical memory. Returns
// nothing for a malformed text, zero, or an overflow.
std::optional<uint64_t> parseSize(const std::string& text, uint64_t physicalMemory);

// A quarter of physical memory, capped at 8 GiB and at least 64 MiB.
uint64_t defaultBudget(uint64_t physicalMemory);

uint64_t physicalMemory();
unsigned availableCpus();  // the CPUs this process may run on

// The smallest budget msort works with; a smaller -S is raised to it.
inline constexpr uint64_t kMinBudget = 16 * 1024;

std::string helpText();
std::string versionText();

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_OPTIONS_H_
