// What a directory says about the last run of Morvix in it: whether the run
// log shows that run complete (its Start record followed by an End record),
// and whether the ten frequency files belong to it (none older than that
// Start). Programs that read or merge the results of a run ask this first.
#ifndef MORVIX_RESULTS_RUN_LOG_H_
#define MORVIX_RESULTS_RUN_LOG_H_

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvix::results {

inline constexpr int kChannels = 10;

// The name of channel K's frequency file: "morvix.1s" to "morvix.10s".
std::string frequencyFileName(int channel);

// The records of the last run in a run log.
struct LastRun {
  bool hasStart = false;   // the run log holds a Start record
  bool complete = false;   // an End record follows the last Start record
  std::string startStamp;  // "MM-DD-YYYY HH:MM:SS" of the last Start record
  std::string endStamp;    // of the End record that follows it, when complete
  // The Start stamp as a point in local time; nothing when it cannot be read.
  std::optional<std::time_t> startTime;
};

// Reads the run log's bytes: lines end at CR (an LF after it belongs to the
// line end). A line "Start <stamp>" is a Start record, "End <stamp>" an End
// record; an End record completes the last Start record before it.
LastRun readLastRun(const std::string& runLogBytes);

// "MM-DD-YYYY HH:MM:SS" as local time (an hour of 24 is the next day's 0);
// nothing for any other text.
std::optional<std::time_t> parseStamp(const std::string& stamp);

enum class RunState {
  kComplete,    // the last run is complete and every frequency file is its own
  kNoRunLog,    // no morvix.log in the directory
  kNoStart,     // the run log holds no Start record
  kIncomplete,  // the last Start record has no End record
  kMissing,     // complete, but a frequency file is missing
  kStale,       // complete, but a frequency file is older than the Start record
};

struct RunCheck {
  RunState state = RunState::kNoRunLog;
  LastRun lastRun;
  std::vector<int> missingChannels;  // channels without a frequency file
  std::vector<int> staleChannels;    // channels whose file is older than the Start
  // One German sentence for a person: what the state means for the results.
  std::string describe() const;
};

// Checks the directory: reads morvix.log (matched as written, lower case)
// and the times of morvix.1s to morvix.10s. A frequency file counts as the
// run's own when it was last changed no earlier than one second before the
// Start stamp (the stamp is rounded to the second). Throws
// std::filesystem::filesystem_error when the run log exists but cannot be
// read.
RunCheck checkRun(const std::filesystem::path& directory);

}  // namespace morvix::results

#endif  // MORVIX_RESULTS_RUN_LOG_H_
