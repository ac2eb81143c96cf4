/*
 * Lays out a Summary as text for a terminal. renderTerminal() prints the state of the run and, if
 * a frequency file is present, passes each channel to renderChannel(), which divides the width
 * between count, share, bar and value. Values go through valueUnits(), which splits them into
 * units that must not be cut, and terminalValue(), which joins the units or cuts them with an
 * ellipsis. Values are measured in columns by wcwidth(), which depends on LC_CTYPE; the fixed
 * German texts are measured in bytes.
 */
#include "report/terminal.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "report/display.h"

namespace morvix::report {
namespace {

// One unit of a shown value: its text and the columns it takes.
struct Unit {
  std::string text;
  // Kept apart from text.size(), since a UTF-8 character has several bytes but may take 0, 1 or 2
  // columns.
  std::size_t columns;
};

// Appends the units of `value` until more than `limit` columns are shown;
// returns false when the value did not end within the limit.
bool valueUnits(std::string_view value, bool utf8, std::size_t limit, std::vector<Unit>& units) {
  std::size_t used = 0;
  // The unit that passes the limit is still stored: with a limit of 3, "abcdef" stops after "abcd"
  // with false, and terminalValue() cuts back from there.
  auto add = [&](std::string text, std::size_t columns) {
    used += columns;
    units.push_back({std::move(text), columns});
    return used <= limit;
  };
  PieceReader reader(value, utf8);
  Piece piece;
  while (reader.next(piece)) {
    if (piece.escape) {
      std::string text = escapeByte(static_cast<unsigned char>(piece.bytes[0]));
      // Taken before the move, since the order in which arguments are evaluated is not fixed. The
      // whole escape is one unit, so a cut cannot split it.
      std::size_t columns = text.size();
      if (!add(std::move(text), columns)) return false;
      continue;
    }
    std::string_view rest = piece.bytes;
    while (!rest.empty()) {
      if (static_cast<unsigned char>(rest[0]) < 0x80) {
        if (!add(std::string(1, rest[0]), 1)) return false;
        rest.remove_prefix(1);
        continue;
      }
      char32_t c = 0;
      std::size_t n = utf8Sequence(rest, c);
      // Gives 0 for a combining mark, which therefore still fits behind its letter when the limit
      // is reached, 2 for a wide character and -1 for an unprintable one.
      int columns = ::wcwidth(static_cast<wchar_t>(c));
      if (columns < 0) {
        // A character the terminal's locale does not print: its bytes, escaped.
        for (std::size_t i = 0; i < n; ++i) {
          std::string text = escapeByte(static_cast<unsigned char>(rest[i]));
          std::size_t width = text.size();
          if (!add(std::move(text), width)) return false;
        }
      } else if (!add(std::string(rest.substr(0, n)), static_cast<std::size_t>(columns))) {
        return false;
      }
      rest.remove_prefix(n);
    }
  }
  return true;
}

std::string padLeft(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Breaks a sentence into lines of at most `width` columns at blanks; the
// first line begins with `first`, the others with `indent`.
std::string wrapped(const std::string& text, std::size_t width, const std::string& first,
                    const std::string& indent) {
  std::string out, line = first;
  std::size_t prefix = first.size();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t blank = text.find(' ', at);
    std::string word = text.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
    at = blank == std::string::npos ? text.size() : blank + 1;
    // Breaks only a line that already holds a word, so a word longer than the width stands whole
    // on its own line and no empty line arises.
    if (line.size() > prefix && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = indent;
      prefix = indent.size();
    }
    if (line.size() > prefix) line += ' ';
    line += word;
  }
  out += line + "\n";
  return out;
}

// Measures the bar in steps: eighths of a column in UTF-8, whole columns in ASCII. A count of 1
// against 3 in 10 UTF-8 columns gives (160 + 3) / 6 = 27 steps: three full blocks, a three-eighths
// block and six blanks. count must not exceed largest, or the number of blanks would wrap around.
std::string bar(std::uint64_t count, std::uint64_t largest, std::size_t columns, bool utf8) {
  __extension__ using Wide = unsigned __int128;
  std::size_t steps = utf8 ? 8 : 1;
  std::size_t length =
      largest == 0 ? 0
                   : static_cast<std::size_t>((Wide(count) * columns * steps * 2 + largest) /
                                              (Wide(largest) * 2));
  if (length == 0 && count > 0) length = 1;  // a value that occurs shows at least a sliver
  std::string out;
  std::size_t full = length / steps, part = length % steps;
  for (std::size_t i = 0; i < full; ++i) out += utf8 ? "\u2588" : "#";
  if (part > 0) {
    // U+2589 (seven eighths) down to U+258F (one eighth)
    char32_t c = 0x2590 - static_cast<char32_t>(part);
    // The code points U+2589 to U+258F take three bytes in UTF-8; U+258D becomes E2 96 8D.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  out += std::string(columns - full - (part > 0 ? 1 : 0), ' ');
  return out;
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void renderChannel(std::string& out, const ChannelSummary& c, const std::string& label,
                   const TerminalStyle& style, std::size_t width) {
  std::string head = "Kanal " + std::to_string(c.channel) + ": ";
  std::string file = " (" + c.fileName + ")";
  std::size_t room = width > head.size() + file.size() ? width - head.size() - file.size() : 8;
  out += "\n" + head + terminalValue(label, style.utf8, room) + file + "\n";
  if (!c.present) {
    out += "  Datei fehlt\n";
    return;
  }
  if (!c.error.empty()) {
    out += wrapped("FEHLER: " + shown(c.error, false), width, "  ", "    ");
  }
  // Without a line there is no top value to scale the bars by. After an error the message above is
  // then all that is shown.
  if (c.distinct == 0) {
    if (c.error.empty()) out += "  keine Werte (leere Datei)\n";
    return;
  }
  out += wrapped(plural(c.distinct, "verschiedener Wert", "verschiedene Werte") + ", " +
                     plural(c.lines, "Zeile", "Zeilen") + " mit Wert" +
                     (c.error.empty() ? "" : " (bis zum Fehler)"),
                 width, "  ", "    ");
  // The width of the channel's line total: the columns line up across the
  // channels of one run.
  std::size_t countColumns = std::to_string(c.lines).size();
  // indent, count, share "100.0 %", bar, value, with two blanks between
  std::size_t fixed = 2 + countColumns + 2 + 7 + 2 + 2;
  // At width 80 with five-digit counts, fixed is 20 and rest 60, of which the bar takes 24 and the
  // value 36. rest does not go below 16, so with long counts on a narrow terminal a line may pass
  // the width.
  std::size_t rest = width > fixed + 16 ? width - fixed : 16;
  std::size_t barColumns = std::min<std::size_t>(std::max<std::size_t>(rest * 2 / 5, 8), 60);
  std::size_t valueColumns = rest > barColumns ? rest - barColumns : 8;
  // The file is sorted by falling count, so the first entry has the longest bar and bar() gets no
  // count above it.
  std::uint64_t largest = c.top.front().count;
  for (const Entry& e : c.top) {
    out += "  " + padLeft(std::to_string(e.count), countColumns) + "  " +
           padLeft(formatShare(e.count, c.lines, 1), 5) + " %  " +
           bar(e.count, largest, barColumns, style.utf8) + "  ";
    out +=
        e.value.empty() ? std::string("(leer)") : terminalValue(e.value, style.utf8, valueColumns);
    out += "\n";
  }
  // distinct also counts the lines read after top was full.
  if (c.distinct > c.top.size()) {
    out += "  " + plural(c.distinct - c.top.size(), "weiterer Wert", "weitere Werte") + "\n";
  }
}

}  // namespace

std::string terminalValue(std::string_view value, bool utf8, std::size_t columns) {
  std::vector<Unit> units;
  std::string out;
  if (valueUnits(value, utf8, columns, units)) {
    for (const Unit& u : units) out += u.text;
    return out;
  }
  const std::string ellipsis = utf8 ? "\u2026" : "...";
  // The ellipsis has three bytes in both forms but only one column in UTF-8: of 10 columns, 9 are
  // left for the value there and 7 in ASCII.
  std::size_t room = columns > ellipsis.size() ? columns - (utf8 ? 1 : ellipsis.size()) : 0;
  std::size_t used = 0;
  for (const Unit& u : units) {
    // Stops at the first unit that does not fit, so a wide character may leave one column unused.
    if (used + u.columns > room) break;
    out += u.text;
    used += u.columns;
  }
  return out + ellipsis;
}

TerminalStyle detectTerminalStyle() {
  TerminalStyle style;
  const char* codeset = ::nl_langinfo(CODESET);
  // With any other codeset, such as ISO-8859-1, the ASCII forms are used.
  style.utf8 = codeset != nullptr &&
               (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  struct winsize size {};
  // A terminal that reports 0 columns is treated like a pipe: COLUMNS decides.
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
      size.ws_col > 0) {
    style.width = size.ws_col;
    return style;
  }
  if (const char* columns = std::getenv("COLUMNS")) {
    char* end = nullptr;
    long n = std::strtol(columns, &end, 10);
    // The whole text must be a number from 1 to 10000; "120x" or an empty text leaves the default
    // width.
    if (end != columns && *end == '\0' && n > 0 && n <= 10000) {
      style.width = static_cast<std::size_t>(n);
    }
  }
  return style;
}

std::string runStateSentence(const Summary& summary) {
  // Comes first because after a read failure the check still has its default state, for which
  // describe() would say that there is no run log.
  if (!summary.runLogError.empty()) {
    return "LAUF UNBEKANNT: das Laufprotokoll ist nicht lesbar (" + summary.runLogError + ").";
  }
  return summary.check.describe();
}

std::string renderTerminal(const Summary& summary, const Labels& labels,
                           const TerminalStyle& style) {
  // At least 40 columns, so that taking off the 13 of the directory's heading below cannot wrap
  // around.
  std::size_t width = std::max(style.width, kMinWidth);
  std::string out = wrapped(shown(runStateSentence(summary), false), width, "", "  ");
  out +=
      "Verzeichnis: " +
      terminalValue(summary.directory.string(), style.utf8, width - std::strlen("Verzeichnis: ")) +
      "\n";
  if (!summary.anyPresent()) {
    out += "Keine Haeufigkeitsdateien (morvix.1s bis morvix.10s) im Verzeichnis.\n";
    return out;
  }
  std::uint64_t lines = 0;
  if (summary.commonLines(lines)) {
    out += wrapped("Zeilen mit Wert: " + std::to_string(lines) +
                       " (Anteile in Prozent davon; Balken relativ zum haeufigsten Wert)",
                   width, "", "  ");
  } else {
    out += wrapped(
        "Zeilen mit Wert: je Kanal verschieden (die Dateien stammen nicht aus einem "
        "Lauf)",
        width, "", "  ");
  }
  for (const ChannelSummary& c : summary.channels) {
    // Relies on the channel numbers from 1 that summarize() sets; a default channel of 0 would
    // index before the first label.
    renderChannel(out, c, labels[c.channel - 1], style, width);
  }
  return out;
}

}  // namespace morvix::report
