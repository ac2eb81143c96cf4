// The command line of morvix-report, the channel labels, and the help and
// version texts.
#ifndef MORVIX_REPORT_OPTIONS_H_
#define MORVIX_REPORT_OPTIONS_H_

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "results/run_log.h"

namespace morvix::report {

// A bad command line; the message is German and ends by naming --help.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

using Labels = std::array<std::string, results::kChannels>;

inline constexpr std::size_t kDefaultTop = 10;
inline constexpr std::size_t kMaxTop = 10000;

struct Options {
  std::string directory = ".";
  std::size_t top = kDefaultTop;
  Labels labels;             // all ten, the defaults where none was given
  std::string htmlFile;      // empty: none; "-": standard output
  std::string tsvDirectory;  // empty: none
  std::string jsonFile;      // empty: none; "-": standard output
  bool help = false;
  bool version = false;
  bool fileOutputs() const {
    return !htmlFile.empty() || !tsvDirectory.empty() || !jsonFile.empty();
  }
};

// The default label of channel 1 to 10: where its value comes from in a
// record line.
std::string defaultLabel(int channel);

// Parses the arguments after the program name: [DIR], -n N / --top=N (1 to
// kMaxTop), --labels=L1,...,L10 (exactly ten, an empty one keeps the
// default; each well-formed UTF-8 without control characters), --html=FILE,
// --tsv=DIR, --json=FILE, --help, --version, "--" before a DIR that begins
// with '-'. Long options take their value after '=' or as the next argument,
// -n attached or as the next argument. Throws UsageError.
Options parseOptions(const std::vector<std::string>& args);

std::string helpText();
std::string versionText();

}  // namespace morvix::report

#endif  // MORVIX_REPORT_OPTIONS_H_
