/*
 * Builds the report's machine-readable forms from a finished Summary. The JSON side appends to one
 * string and needs no input beyond its arguments, while the TSV side opens every usable channel
 * file again and streams its rows out. Text that may hold arbitrary bytes passes through
 * bytesField, which makes it well-formed before jsonString quotes it. The totals of the first
 * reading serve the TSV side twice, as the divisor of the shares and as the check that the file is
 * still the same.
 */
#include "report/data.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "report/display.h"
#include "report/output.h"
#include "report/terminal.h"
#include "results/count_lines.h"

#ifndef MORVIX_REPORT_VERSION
// Must be a string literal, since renderJson joins it to its neighbours by literal concatenation.
#define MORVIX_REPORT_VERSION "0"
#endif

namespace morvix::report {
namespace {

// An unreadable run log wins over check.state, which is then not looked at. The final return
// catches a value outside the listed states.
const char* stateName(const Summary& summary) {
  if (!summary.runLogError.empty()) return "unreadable-run-log";
  switch (summary.check.state) {
    case results::RunState::kComplete: return "complete";
    case results::RunState::kNoRunLog: return "no-run-log";
    case results::RunState::kNoStart: return "no-start";
    case results::RunState::kIncomplete: return "incomplete";
    case results::RunState::kMissing: return "missing";
    case results::RunState::kStale: return "stale";
  }
  return "unknown";
}

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside kHex; as
    // unsigned it gives "c3".
    unsigned char b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// "key": value of text that may hold any bytes: exact when it is UTF-8,
// else shown by the display rule with its bytes beside it under key + "Hex".
std::string bytesField(const std::string& key, std::string_view bytes) {
  // The key is written unescaped, so it must be plain text that needs no JSON escapes.
  if (isUtf8(bytes)) return "\"" + key + "\": " + jsonString(bytes);
  // The display rule leaves only well-formed UTF-8, as jsonString requires. For the bytes 61 FF
  // under the key "value", shown gives a\xff, the JSON holds "a\\xff", and "valueHex" is "61ff".
  // The Hex key also tells a reader that the backslashes come from the display rule.
  return "\"" + key + "\": " + jsonString(shown(bytes, true)) + ", \"" + key + "Hex\": \"" +
         hex(bytes) + "\"";
}

std::string channelList(const std::vector<int>& channels) {
  std::string out = "[";
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(channels[i]);
  }
  return out + "]";
}

}  // namespace

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  auto unicodeEscape = [&](char32_t c) {
    out += "\\u";
    // Four hex digits, highest first: 0x2028 gives 2, 0, 2, 8. No surrogate pair is needed,
    // because no caller passes more than 0xFFFD; higher code points are copied as UTF-8.
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
  };
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      char32_t c = 0;
      std::size_t n = utf8Sequence(text.substr(i), c);
      if (n == 0) {
        unicodeEscape(0xFFFD);  // not UTF-8, against the contract: the JSON stays valid
        // Only one byte is skipped, so a valid sequence right behind the bad byte is still read
        // whole.
        ++i;
      } else {
        // C1 controls stay inert on a terminal; U+2028 and U+2029 end lines in JavaScript.
        if (c <= 0x9F || c == 0x2028 || c == 0x2029) {
          unicodeEscape(c);
        } else {
          out.append(text.substr(i, n));
        }
        i += n;
      }
      continue;
    }
    ++i;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          unicodeEscape(b);
        } else {
          out += static_cast<char>(b);
        }
    }
  }
  return out + "\"";
}

// `top` is only reported here: the entries listed are those already in each channel's c.top.
std::string renderJson(const Summary& summary, const Labels& labels, std::size_t top) {
  const results::RunCheck& check = summary.check;
  std::string out =
      "{\n  \"program\": \"morvix-report\",\n  \"version\": \"" MORVIX_REPORT_VERSION "\",\n";
  out += "  " + bytesField("directory", summary.directory.string()) + ",\n";
  out += "  \"top\": " + std::to_string(top) + ",\n";
  // "complete" repeats the condition for the state name "complete", so a run log error makes it
  // false whatever check.state says.
  out += "  \"run\": {\"state\": \"" + std::string(stateName(summary)) + "\", \"complete\": " +
         (summary.runLogError.empty() && check.state == results::RunState::kComplete ? "true"
                                                                                     : "false");
  if (check.lastRun.hasStart) out += ", " + bytesField("start", check.lastRun.startStamp);
  if (check.lastRun.complete) out += ", " + bytesField("end", check.lastRun.endStamp);
  out += ", \"missingChannels\": " + channelList(check.missingChannels) +
         ", \"staleChannels\": " + channelList(check.staleChannels) + ", " +
         bytesField("message", runStateSentence(summary)) + "},\n";
  std::uint64_t lines = 0;
  // The conditional calls commonLines before it reads `lines`; when the call returns false, the
  // total is null rather than 0.
  out += "  \"lines\": " + (summary.commonLines(lines) ? std::to_string(lines) : "null") + ",\n";
  out += "  \"channels\": [";
  for (const ChannelSummary& c : summary.channels) {
    // The comma goes before each element but channel 1, so channel 1 has to come first in
    // summary.channels.
    out += c.channel == 1 ? "\n" : ",\n";
    out += "    {\"channel\": " + std::to_string(c.channel) +
           ", \"file\": " + jsonString(c.fileName) + ", " +
           bytesField("label", labels[c.channel - 1]) +
           ", \"present\": " + (c.present ? "true" : "false");
    // An absent channel lacks these keys instead of showing zeros, but still gets its "values"
    // array.
    if (c.present) {
      out += ", \"distinct\": " + std::to_string(c.distinct) +
             ", \"lines\": " + std::to_string(c.lines) +
             ", \"countWidth\": " + std::to_string(c.countWidth);
    }
    if (!c.error.empty()) out += ", " + bytesField("error", c.error);
    out += ", \"values\": [";
    for (std::size_t i = 0; i < c.top.size(); ++i) {
      const Entry& e = c.top[i];
      out += std::string(i == 0 ? "\n" : ",\n") + "      {\"count\": " + std::to_string(e.count) +
             ", \"share\": " + formatShare(e.count, c.lines, 2) + ", " +
             bytesField("value", e.value) + "}";
    }
    // An empty list closes on the same line as "values": [].
    out += c.top.empty() ? "]}" : "\n    ]}";
  }
  out += "\n  ]\n}\n";
  return out;
}

std::string writeTsv(const std::string& directory, const Summary& summary) {
  std::error_code error;
  // A directory that already exists sets no error.
  std::filesystem::create_directories(directory, error);
  if (error) {
    throw OutputError("morvix-report: " + shown(directory, false) + ": nicht anzulegen (" +
                      errnoText(error.value()) + ")");
  }
  // Reading problems are gathered per channel so that the remaining channels are still written; an
  // OutputError ends the whole call.
  std::string problems;
  for (const ChannelSummary& c : summary.channels) {
    // Skipped without a message: the returned text covers only what goes wrong in this second
    // reading.
    if (!c.present || !c.error.empty()) continue;
    OutputFile file(directory + "/" + c.fileName + ".tsv");
    file.write("count\tshare\tvalue\n");
    std::uint64_t distinct = 0, lines = 0;
    std::string row;
    try {
      results::CountLineReader reader(summary.directory / c.fileName);
      results::CountLine line;
      while (reader.next(line)) {
        ++distinct;
        lines += line.count;
        row = std::to_string(line.count);
        row += '\t';
        // The divisor is the total of the first reading, as this pass knows its own total only at
        // the end.
        row += formatShare(line.count, c.lines, 2);
        row += '\t';
        // Tabs and line feeds inside the value come out escaped, which keeps three columns and one
        // row per count line.
        appendShown(row, line.value, true);
        row += '\n';
        file.write(row);
      }
    } catch (const results::ResultsError& e) {
      problems += "morvix-report: " + shown(e.what(), false) + "\n";
      continue;
    }
    // The file changed since the first reading (a new run began): its shares
    // would be wrong.
    if (distinct != c.distinct || lines != c.lines) {
      problems += "morvix-report: " + c.fileName +
                  " hat sich waehrend des Berichts geaendert; keine TSV-Datei\n";
      continue;
    }
    // Reached only when the second reading ran to its end and matched both totals; the two
    // continues above leave the file uncommitted.
    file.commit();
  }
  return problems;
}

}  // namespace morvix::report
