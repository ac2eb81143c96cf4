/*
 * Judges from the run log and the file times whether a directory holds the results of one complete
 * run. checkRun() loads the whole log and readLastRun() reduces it to the last Start and the End
 * after it. Only when both are there are the frequency files looked at and their times compared
 * with the Start stamp. The verdict is a RunState, which describe() puts into words.
 */
#include "results/run_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace morvix::results {
namespace {

// rfind() from position 0 can match only at the beginning, so the rest of a long line is not
// searched.
bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

bool twoDigits(const std::string& s, std::size_t at, int& value) {
  // The length is tested first, so that both characters are read only within the text.
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') {
    return false;
  }
  value = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Seconds and nanoseconds of a file's last change; false when it is missing.
bool modified(const std::filesystem::path& path, struct timespec& at) {
  struct stat st;
  // A directory or a device of that name counts as missing too.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  at = st.st_mtim;
  return true;
}

}  // namespace

std::string frequencyFileName(int channel) { return "morvix." + std::to_string(channel) + "s"; }

std::optional<std::time_t> parseStamp(const std::string& stamp) {
  // MM-DD-YYYY HH:MM:SS
  if (stamp.size() != 19 || stamp[2] != '-' || stamp[5] != '-' || stamp[10] != ' ' ||
      stamp[13] != ':' || stamp[16] != ':') {
    return std::nullopt;
  }
  int month, day, century, year, hour, minute, second;
  // The year is read as two pairs: 2024 gives 20 and 24, and tm_year becomes 124.
  if (!twoDigits(stamp, 0, month) || !twoDigits(stamp, 3, day) || !twoDigits(stamp, 6, century) ||
      !twoDigits(stamp, 8, year) || !twoDigits(stamp, 11, hour) || !twoDigits(stamp, 14, minute) ||
      !twoDigits(stamp, 17, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::tm local{};
  local.tm_year = century * 100 + year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;  // 24 is rounded up from 23:59:59.50; mktime carries it over
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value leaves it to mktime() to find out whether summer time applies at that local
  // time.
  local.tm_isdst = -1;
  std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

LastRun readLastRun(const std::string& bytes) {
  LastRun last;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t cr = bytes.find('\r', at);
    // A last line without a CR reaches to the end of the bytes and is still read as a record.
    std::size_t end = cr == std::string::npos ? bytes.size() : cr;
    std::string line = bytes.substr(at, end - at);
    at = end;
    if (at < bytes.size()) ++at;                       // the CR
    if (at < bytes.size() && bytes[at] == '\n') ++at;  // its LF
    if (startsWith(line, "Start ")) {
      // Drops what was known of an earlier run: after Start, End, Start the last run is
      // incomplete, although the log holds an End.
      last = LastRun{};
      last.hasStart = true;
      last.startStamp = line.substr(6);
      last.startTime = parseStamp(last.startStamp);
    } else if (startsWith(line, "End ") && last.hasStart && !last.complete) {
      // Only the first End after a Start gets here; a second one, or one before the first Start,
      // is passed over.
      last.complete = true;
      last.endStamp = line.substr(4);
    }
  }
  return last;
}

RunCheck checkRun(const std::filesystem::path& directory) {
  RunCheck check;
  const std::filesystem::path runLog = directory / "morvix.log";
  std::ifstream in(runLog, std::ios::binary);
  if (!in) {
    // A log that does not exist is an ordinary answer with its own state; one that exists but
    // cannot be opened is thrown to the caller.
    if (errno == ENOENT || !std::filesystem::exists(runLog)) {
      check.state = RunState::kNoRunLog;
      return check;
    }
    throw std::filesystem::filesystem_error("morvix.log", runLog,
                                            std::error_code(errno, std::generic_category()));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  check.lastRun = readLastRun(bytes);
  if (!check.lastRun.hasStart) {
    check.state = RunState::kNoStart;
    return check;
  }
  // Returns before the files are looked at, so for an incomplete run both channel lists stay
  // empty, even if files are missing.
  if (!check.lastRun.complete) {
    check.state = RunState::kIncomplete;
    return check;
  }
  for (int k = 1; k <= kChannels; ++k) {
    struct timespec at;
    if (!modified(directory / frequencyFileName(k), at)) {
      check.missingChannels.push_back(k);
    } else if (check.lastRun.startTime && at.tv_sec < *check.lastRun.startTime - 1) {
      // Whole seconds are compared: for a Start at second 1000, a file changed at 999 still
      // belongs to the run and one changed at 998 is stale. If the Start stamp could not be read,
      // no file is called stale.
      check.staleChannels.push_back(k);
    }
  }
  // Missing files outrank stale ones in the state, but both lists are kept.
  if (!check.missingChannels.empty()) {
    check.state = RunState::kMissing;
  } else if (!check.staleChannels.empty()) {
    check.state = RunState::kStale;
  } else {
    check.state = RunState::kComplete;
  }
  return check;
}

std::string RunCheck::describe() const {
  // Joins channel numbers for the sentence: 3 and 7 become "3, 7".
  auto list = [](const std::vector<int>& channels) {
    std::ostringstream out;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      out << (i == 0 ? "" : ", ") << channels[i];
    }
    return out.str();
  };
  switch (state) {
    case RunState::kComplete:
      return "Vollstaendiger Lauf vom " + lastRun.startStamp + " bis " + lastRun.endStamp + ".";
    case RunState::kNoRunLog:
      return "Kein Laufprotokoll (morvix.log): kein Lauf in diesem Verzeichnis.";
    case RunState::kNoStart: return "Das Laufprotokoll (morvix.log) haelt keinen Start-Eintrag.";
    case RunState::kIncomplete:
      return "UNVOLLSTAENDIGER LAUF: der letzte Lauf (Start " + lastRun.startStamp +
             ") hat keinen End-Eintrag; die Haeufigkeitsdateien sind nicht verlaesslich.";
    case RunState::kMissing:
      return "UNVOLLSTAENDIGES ERGEBNIS: es fehlen Haeufigkeitsdateien (Kanal " +
             list(missingChannels) + ").";
    case RunState::kStale:
      return "VERALTETES ERGEBNIS: Haeufigkeitsdateien (Kanal " + list(staleChannels) +
             ") sind aelter als der letzte Lauf (Start " + lastRun.startStamp + ").";
  }
  // Each RunState returns above; this line is reached only with a value outside the enum.
  return {};
}

}  // namespace morvix::results
