#include "merge/merge.h"

#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

#include "frequency/counter.h"
#include "merge/failure.h"
#include "merge/files.h"
#include "merge/interrupt.h"
#include "merge/output.h"
#include "results/count_lines.h"
#include "results/run_log.h"

namespace morvix::merge {
namespace {

namespace fs = std::filesystem;

constexpr int kChannels = results::kChannels;

// Between a value and its count in the lines sorted by value. The line
// reader drops byte 0, so no value holds it, and as the lowest byte it
// keeps every value's lines together: "v\0..." sorts before "vX..." for any
// byte X.
constexpr char kSeparator = '\0';

std::string channelFile(int channel) { return results::frequencyFileName(channel); }

[[noreturn]] void refuse(const Part& part, const std::string& reason) {
  throw MergeError(Status::kRefusedPart, "Teil " + part.label + ": " + reason);
}

std::string lineFeedReason(int channel) {
  return channelFile(channel) +
         " haelt Werte, die auf LF (Zeilenvorschub, Byte 10) enden. Beim Zaehlen liest ein "
         "Lauf einen solchen Wert mit der Zeile nach ihm zusammen, und welche das ist, haengt "
         "von allen Werten des Kanals ab: aus den Teilen laesst sich das Ergebnis eines "
         "Laufs ueber alle Logs nicht genau gewinnen. Morvix einmal ueber alle Logs laufen "
         "lassen.";
}

// Reads one frequency file of a part: every line a count line in the width
// of the part's total, no value ending in LF. Each line goes to `sink`
// (when given) as "value \0 count"; returns the sum of the counts.
std::uint64_t readChannel(const Part& part, int channel, int width, FileWriter* sink) {
  fs::path path = part.directory / channelFile(channel);
  std::uint64_t sum = 0;
  std::string line;
  char digits[24];
  try {
    results::CountLineReader reader(path);
    results::CountLine count;
    std::uint64_t sinceCheck = 0;
    while (reader.next(count)) {
      if (count.width != static_cast<std::size_t>(width)) {
        refuse(part, channelFile(channel) + ", Zeile " + std::to_string(reader.lineNumber()) +
                         ": die Zaehlbreite " + std::to_string(count.width) + " passt nicht zu " +
                         std::to_string(part.lines) + " Zeilen (Breite " + std::to_string(width) +
                         "); die Zeilenzahl des Teils stimmt nicht.");
      }
      if (!count.value.empty() && count.value.back() == '\n') refuse(part, lineFeedReason(channel));
      if (sum + count.count < sum) refuse(part, channelFile(channel) + ": Zaehler zu gross");
      sum += count.count;
      if (sink) {
        auto end = std::to_chars(digits, digits + sizeof digits, count.count).ptr;
        line.assign(count.value);
        line.push_back(kSeparator);
        line.append(digits, end);
        line.append("\r\n");
        sink->write(line);
      }
      if (++sinceCheck == (1 << 16)) {
        sinceCheck = 0;
        checkInterrupt();
      }
    }
  } catch (const results::ResultsError& e) {
    // Pieces of a value with an LF before a CR are no count lines; say why.
    bool lineFeedEnding = false;
    try {
      lineFeedEnding = holdsLineEndingInLineFeed(path);
    } catch (const MergeError&) {
      // Not readable at all: the reader's own message says so.
    }
    if (lineFeedEnding) refuse(part, lineFeedReason(channel));
    refuse(part, std::string(e.what()) + "; keine Haeufigkeitsdatei eines Laufs");
  }
  return sum;
}

// The checks of a part's ten frequency files that hold in every complete
// run: each usable line gave one value to every channel, so all ten sums
// are the number of usable lines, which no total can be below.
void checkSums(const Part& part, const std::array<std::uint64_t, kChannels>& sums) {
  for (int k = 1; k < kChannels; ++k) {
    if (sums[k] != sums[0]) {
      refuse(part, "die Zaehler von " + channelFile(k + 1) + " ergeben " + std::to_string(sums[k]) +
                       " Zeilen, die von morvix.1s " + std::to_string(sums[0]) +
                       "; die Haeufigkeitsdateien passen nicht "
                       "zueinander.");
    }
  }
  if (sums[0] == 0) refuse(part, "die Haeufigkeitsdateien sind leer");
  if (part.usable && *part.usable != sums[0]) {
    refuse(part, "seine Logs haben " + std::to_string(*part.usable) +
                     " verwertbare Zeilen, die Haeufigkeitsdateien zaehlen " +
                     std::to_string(sums[0]) + "; die Logs sind nicht mehr die des Laufs.");
  }
  if (sums[0] > part.lines) {
    refuse(part, "die Haeufigkeitsdateien zaehlen " + std::to_string(sums[0]) +
                     " verwertbare Zeilen, mehr als die angegebenen " + std::to_string(part.lines) +
                     " Zeilen.");
  }
}

std::array<std::uint64_t, kChannels> readPart(
    const Part& part, const std::vector<std::unique_ptr<FileWriter>>* sinks) {
  int width = countWidthOf(part.lines);
  std::array<std::uint64_t, kChannels> sums{};
  for (int k = 1; k <= kChannels; ++k) {
    sums[k - 1] = readChannel(part, k, width, sinks ? (*sinks)[k - 1].get() : nullptr);
  }
  checkSums(part, sums);
  return sums;
}

// The lines sorted by value into count lines: the counts of equal values
// added up. Returns the number of count lines.
std::uint64_t sumEqualValues(const fs::path& sorted, const fs::path& out, int width) {
  LineReader reader(sorted);
  FileWriter writer(out);
  std::string current;
  std::uint64_t count = 0;
  bool have = false;
  std::uint64_t lines = 0;
  std::string line;
  auto emit = [&] {
    line.clear();
    appendCountLine(line, count, current, width);
    line.append("\r\n");
    writer.write(line);
    ++lines;
  };
  std::string_view text;
  while (reader.next(text)) {
    const void* at = ::memrchr(text.data(), kSeparator, text.size());
    if (!at) throw MergeError(Status::kSortFailed, "msort gab eine Zeile ohne Zaehler aus");
    std::size_t split = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
    std::string_view value = text.substr(0, split);
    std::uint64_t n = 0;
    std::string_view digits = text.substr(split + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (have && value == current) {
      count += n;
    } else {
      if (have) emit();
      current.assign(value);
      count = n;
      have = true;
    }
  }
  if (have) emit();
  writer.close();
  return lines;
}

void removeWorkFile(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::vector<Part> inspectAll(const std::vector<PartRequest>& requests,
                             std::vector<std::unique_ptr<DirectoryLock>>& locks,
                             const Progress& progress) {
  // The same directory twice would count its run twice.
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::vector<std::string> seenLabels;
  std::vector<Part> parts;
  for (const PartRequest& request : requests) {
    if (!request.directory.empty()) {
      struct stat st;
      if (::stat(request.directory.c_str(), &st) == 0) {
        for (std::size_t i = 0; i < seen.size(); ++i) {
          if (seen[i] == std::make_pair(st.st_dev, st.st_ino)) {
            throw MergeError(Status::kBadCall, "Teil " + request.argument +
                                                   " ist dasselbe "
                                                   "Verzeichnis wie Teil " +
                                                   seenLabels[i] +
                                                   "; jeder Lauf zaehlt nur einmal.");
          }
        }
        seen.emplace_back(st.st_dev, st.st_ino);
        seenLabels.push_back(request.argument);
      }
    }
    checkInterrupt();
    Part part = inspectPart(request, locks);
    std::string how = !request.lines ? (part.hasValues ? "gezaehlt" : "gezaehlt, keine verwertbare")
                                     : (part.hasValues ? "angegeben" : "angegeben, keine Werte");
    progress("Teil " + part.label + ": " + std::to_string(part.lines) + " Zeilen (" + how + ")");
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace

void appendCountLine(std::string& out, std::uint64_t count, std::string_view value, int width) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  std::size_t n = static_cast<std::size_t>(end - digits);
  if (static_cast<std::size_t>(width) > n) out.append(static_cast<std::size_t>(width) - n, ' ');
  out.append(digits, n);
  out.push_back(' ');
  out.append(value);
}

Part checkPart(const PartRequest& request) {
  std::vector<std::unique_ptr<DirectoryLock>> locks;
  Part part = inspectPart(request, locks);
  if (part.hasValues) readPart(part, nullptr);
  return part;
}

MergeSummary runMerge(const MergeSetup& setup, const Progress& progress) {
  OutputDirectory output(setup.outputDirectory);
  std::vector<std::unique_ptr<DirectoryLock>> locks;
  MergeSummary summary;
  summary.parts = inspectAll(setup.parts, locks, progress);

  bool anyValues = false;
  for (const Part& part : summary.parts) {
    if (summary.totalLines + part.lines < summary.totalLines) {
      throw MergeError(Status::kBadCall, "die Summe der Zeilenzahlen ist zu gross");
    }
    summary.totalLines += part.lines;
    anyValues = anyValues || part.hasValues;
  }
  if (!anyValues) {
    throw MergeError(Status::kNoValues,
                     "keine Zeile der Teile ergibt Werte (" + std::to_string(summary.totalLines) +
                         " Zeilen). Ein Lauf ueber alle Logs endete mit \"Eingabe nach "
                         "Dateiende\" und schriebe keine Haeufigkeitsdatei; nichts geschrieben.");
  }
  summary.width = countWidthOf(summary.totalLines);
  progress("Zusammen " + std::to_string(summary.totalLines) + " Zeilen, Zaehlbreite " +
           std::to_string(summary.width));

  output.open();
  // Every part is read and checked before the first sort, so a refusal
  // comes before the long steps.
  std::vector<std::unique_ptr<FileWriter>> byValue;
  for (int k = 1; k <= kChannels; ++k) {
    byValue.push_back(std::make_unique<FileWriter>(output.work("values." + std::to_string(k))));
  }
  for (const Part& part : summary.parts) {
    if (part.hasValues) readPart(part, &byValue);
  }
  for (auto& writer : byValue) writer->close();
  byValue.clear();

  for (int k = 1; k <= kChannels; ++k) {
    std::string suffix = std::to_string(k);
    fs::path values = output.work("values." + suffix);
    fs::path sorted = output.work("sorted." + suffix);
    fs::path counts = output.work("counts." + suffix);
    std::string kanal = "Kanal " + suffix;
    runSort(setup.sort, /*descending=*/false, values, sorted, kanal + ", nach Werten");
    removeWorkFile(values);
    summary.distinct[k - 1] = sumEqualValues(sorted, counts, summary.width);
    removeWorkFile(sorted);
    runSort(setup.sort, /*descending=*/true, counts, output.work(channelFile(k)),
            kanal + ", nach Zaehlern");
    removeWorkFile(counts);
    progress(kanal + ": " + std::to_string(summary.distinct[k - 1]) + " verschiedene Werte");
  }
  output.commit();
  return summary;
}

}  // namespace morvix::merge
