/*
 * Turns a results directory into the numbers that the outputs show. summarize() first asks for the
 * run check, then reads the channels' files one after another. A file that cannot be read leaves a
 * German text in the Summary instead of ending the work, so the other channels are still gathered.
 * A channel with an error keeps what was counted before it.
 */
#include "report/summary.h"

#include <sys/stat.h>

#include <cerrno>

#include "results/count_lines.h"

namespace morvix::report {
namespace {

namespace fs = std::filesystem;

// The count lines of a file are as many as its total line count, and their
// counts add up to it; beyond 64 bits the file cannot be a run's.
bool addChecked(std::uint64_t& sum, std::uint64_t add) {
  return !__builtin_add_overflow(sum, add, &sum);
}

}  // namespace

std::string errnoText(int error) {
  switch (error) {
    case ENOENT: return "nicht gefunden";
    case EACCES:
    case EPERM: return "Zugriff verweigert";
    case ENOSPC: return "kein Platz mehr auf dem Geraet";
    case EDQUOT: return "Kontingent erschoepft";
    case EISDIR: return "ist ein Verzeichnis";
    case ENOTDIR: return "ein Teil des Pfads ist kein Verzeichnis";
    case EROFS: return "Dateisystem nur lesbar";
    case EIO: return "Ein-/Ausgabefehler";
    case ENAMETOOLONG: return "Name zu lang";
    default: return "Systemfehler " + std::to_string(error);
  }
}

// A missing file is no error: present stays false and error empty. Any other failure of stat()
// sets both, so that the channel is reported rather than taken for missing.
ChannelSummary summarizeChannel(const fs::path& file, int channel, std::size_t top) {
  ChannelSummary summary;
  summary.channel = channel;
  summary.fileName = file.filename().string();
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      summary.present = true;
      summary.error = summary.fileName + ": " + errnoText(errno);
    }
    return summary;
  }
  summary.present = true;
  if (!S_ISREG(st.st_mode)) {
    summary.error = summary.fileName + ": keine gewoehnliche Datei";
    return summary;
  }
  try {
    results::CountLineReader reader(file);
    results::CountLine line;
    // The largest value lets the first line pass. Equal counts may follow each other; only a rise
    // ends the reading.
    std::uint64_t previous = UINT64_MAX;
    while (reader.next(line)) {
      if (line.count > previous) {
        summary.error = summary.fileName + ", Zeile " + std::to_string(reader.lineNumber()) +
                        ": nicht nach Anzahl absteigend sortiert";
        return summary;
      }
      previous = line.count;
      if (summary.countWidth == 0) summary.countWidth = line.width;
      if (!addChecked(summary.lines, line.count)) {
        summary.error = summary.fileName + ", Zeile " + std::to_string(reader.lineNumber()) +
                        ": Summe der Anzahlen zu gross";
        return summary;
      }
      ++summary.distinct;
      // The value is copied because the view ends with the next call of next(). Once top is full,
      // reading goes on for distinct and lines.
      if (summary.top.size() < top) summary.top.push_back({line.count, std::string(line.value)});
    }
  } catch (const results::ResultsError& e) {
    summary.error = e.what();
  }
  return summary;
}

bool Summary::anyPresent() const {
  for (const ChannelSummary& c : channels) {
    if (c.present) return true;
  }
  return false;
}

bool Summary::anyError() const {
  if (!runLogError.empty()) return true;
  for (const ChannelSummary& c : channels) {
    if (!c.error.empty()) return true;
  }
  return false;
}

bool Summary::commonLines(std::uint64_t& lines) const {
  bool found = false;
  for (const ChannelSummary& c : channels) {
    if (!c.present || !c.error.empty()) continue;
    // With totals of 5, 5 and 7 the result is false although lines already holds 5, so lines may
    // be used only after true.
    if (found && c.lines != lines) return false;
    lines = c.lines;
    found = true;
  }
  return found;
}

Summary summarize(const fs::path& directory, std::size_t top) {
  Summary summary;
  summary.directory = directory;
  try {
    summary.check = results::checkRun(directory);
  } catch (const fs::filesystem_error& e) {
    // check keeps its default state here, so runLogError must be looked at before it.
    summary.runLogError = "morvix.log: " + errnoText(e.code().value());
  }
  for (int k = 1; k <= results::kChannels; ++k) {
    summary.channels[k - 1] = summarizeChannel(directory / results::frequencyFileName(k), k, top);
  }
  return summary;
}

std::string formatShare(std::uint64_t count, std::uint64_t total, int decimals) {
  __extension__ using Wide = unsigned __int128;
  Wide scale = 100;
  Wide unit = 1;
  for (int i = 0; i < decimals; ++i) unit *= 10;
  scale *= unit;
  // Adds half of total before dividing, with both sides doubled to stay in integers: 1 of 2000 at
  // one decimal gives (2000 + 2000) / 4000 = 1, shown as 0.1. The product can pass 64 bits, hence
  // the wide type.
  Wide hundredths = total == 0 ? 0 : (Wide(count) * scale * 2 + total) / (Wide(total) * 2);
  std::string text = std::to_string(static_cast<std::uint64_t>(hundredths / unit));
  if (decimals > 0) {
    std::string fraction = std::to_string(static_cast<std::uint64_t>(hundredths % unit));
    // Puts back leading zeros: 9105 at two decimals splits into 91 and 5, shown as 91.05.
    text += "." + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return text;
}

}  // namespace morvix::report
