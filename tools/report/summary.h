// What the report knows of a run's results: the run check of the directory
// and, per channel, the number of distinct values, the number of lines that
// gave a value and the most frequent values, read in one pass over each
// frequency file with memory that does not grow with the number of values.
#ifndef MORVIX_REPORT_SUMMARY_H_
#define MORVIX_REPORT_SUMMARY_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "results/run_log.h"

namespace morvix::report {

struct Entry {
  std::uint64_t count = 0;
  std::string value;
};

struct ChannelSummary {
  int channel = 0;
  std::string fileName;        // morvix.1s ... morvix.10s
  bool present = false;        // the frequency file exists
  std::string error;           // German; set when the file could not be read to its end
  std::uint64_t distinct = 0;  // count lines (lines read until an error)
  std::uint64_t lines = 0;     // the sum of their counts: the lines that gave a value
  std::size_t countWidth = 0;  // the width of the count field, 0 for an empty file
  std::vector<Entry> top;      // the first lines, at most the asked number
};

struct Summary {
  std::filesystem::path directory;
  results::RunCheck check;
  std::string runLogError;  // German; set when morvix.log exists but cannot be read
  std::array<ChannelSummary, results::kChannels> channels;

  bool anyPresent() const;
  bool anyError() const;
  // The lines that gave a value, when every present channel that was read
  // without error counts the same number (as the channels of one run do).
  bool commonLines(std::uint64_t& lines) const;
};

// Reads a frequency file to its end, keeping its first `top` lines. A line
// that is not a count line, a count larger than the one before (the file
// is sorted by count, so its first lines are the most frequent ones) or a
// read error ends the reading with `error` set; what was read stays.
ChannelSummary summarizeChannel(const std::filesystem::path& file, int channel, std::size_t top);

// Checks the run and summarizes the ten channels of a directory; reads and
// changes nothing else.
Summary summarize(const std::filesystem::path& directory, std::size_t top);

// A share in per cent, count / total * 100, rounded half up to `decimals`
// places ("91.25"); "0" with the decimals for a total of 0.
std::string formatShare(std::uint64_t count, std::uint64_t total, int decimals);

// German text for an errno value, in ASCII spelling.
std::string errnoText(int error);

}  // namespace morvix::report

#endif  // MORVIX_REPORT_SUMMARY_H_
