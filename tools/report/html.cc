/*
 * Builds the report page as one string, from head to foot, out of a Summary and the channel
 * labels. renderHtml writes the state of the run and a table whose links lead to one section per
 * channel; channelSection fills such a section and has chart and table draw the same top entries.
 * Values, labels, names and messages pass through htmlValue where escaped bytes may carry a tag of
 * their own, and through escapeHtml where only plain text may stand, as in the title and in
 * attributes. Nothing is written to a file here; the caller gets the finished text.
 */
#include "report/html.h"

#include <algorithm>

#include "report/display.h"
#include "report/terminal.h"

namespace morvix::report {
namespace {

// The three widths add up to the 650 units of the drawing. The count stands just right of its bar,
// so beside a full bar of 260 it has what is left of the last 140.
constexpr int kLabelWidth = 250;  // the value labels of a chart, right-aligned
constexpr int kBarWidth = 260;
constexpr int kCountWidth = 140;
constexpr int kRowHeight = 22;
// Counted as htmlValue counts: an escape such as "\x1b" is one, though it takes four columns on
// the page.
constexpr std::size_t kChartCharacters = 28;
constexpr const char* kBarColour = "#3a75c4";

// The class names here must match those in the markup below. The scrolling box of ".v" lets the
// table hold values at full length without stretching the page, and its pre-wrap keeps runs of
// spaces visible. SVG text takes its colour from fill, not color, hence the separate svg rules.
constexpr const char* kStyle =
    "body{font:14px/1.45 'DejaVu Sans',sans-serif;margin:24px;color:#1d1d1f;background:#fff}"
    "h1{font-size:22px;margin:0 0 12px}"
    "h2{font-size:17px;margin:32px 0 4px;border-bottom:1px solid #ccd;padding-bottom:3px}"
    "h2 small{font-weight:normal;color:#667}"
    ".state{padding:8px 12px;border-radius:4px;font-weight:bold;display:inline-block}"
    ".ok{background:#e4f3e2;border:1px solid #84b97c}"
    ".warn{background:#fde3e1;border:1px solid #d0453f;color:#8a1410}"
    "table{border-collapse:collapse;margin:6px 0}"
    "th,td{padding:2px 10px;text-align:left;vertical-align:top;border-bottom:1px solid #eef}"
    "th{background:#f3f4f8;font-weight:600}"
    ".n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}"
    ".pair{display:flex;flex-wrap:wrap;gap:28px;align-items:flex-start}"
    ".v{font-family:'DejaVu Sans Mono',monospace;max-width:44em;max-height:8.5em;overflow:auto;"
    "overflow-wrap:anywhere;white-space:pre-wrap}"
    ".esc{color:#9a3d0c;background:#f8ebe0}"
    ".leer{color:#778;font-style:italic}"
    "svg text{font:12px 'DejaVu Sans',sans-serif;fill:#1d1d1f}"
    "svg .esc{fill:#9a3d0c}svg .leer{fill:#778}"
    ".meta td:first-child{color:#556}";

std::string number(std::uint64_t n) { return std::to_string(n); }

std::string labelText(const std::string& label) { return htmlValue(label, SIZE_MAX, "span"); }

// An empty value would leave a blank that looks like a missing one, so it gets a marker in a class
// of its own, which also tells it from a value that really reads "(leer)". SIZE_MAX as the limit
// means the value is shown whole.
std::string valueCell(const std::string& value, std::size_t characters, const char* tag) {
  // Inside SVG only SVG elements may stand: an HTML element there would end
  // the chart.
  if (value.empty()) return std::string("<") + tag + " class=\"leer\">(leer)</" + tag + ">";
  return htmlValue(value, characters, tag);
}

// Needs at least one entry in c.top, with the largest count first: every bar is scaled to the
// front entry. channelSection returns before this call when the channel has no values.
std::string chart(const ChannelSummary& c, const std::string& label) {
  int rows = static_cast<int>(c.top.size());
  int height = rows * kRowHeight + 6;
  int width = kLabelWidth + kBarWidth + kCountWidth;
  // An attribute can hold no tags, so the label goes in as plain shown text with its escapes
  // unmarked.
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                    "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(height) +
                    "\" role=\"img\" aria-label=\"Balkendiagramm Kanal " +
                    std::to_string(c.channel) + ": " + escapeHtml(shown(label, true)) + "\">";
  // The product is taken in 128 bits because a 64-bit count times 260 can overflow. With a largest
  // count of 200, a count of 50 gives 50 * 260 / 200 = 65 units.
  __extension__ using Wide = unsigned __int128;
  std::uint64_t largest = c.top.front().count;
  for (int i = 0; i < rows; ++i) {
    const Entry& e = c.top[static_cast<std::size_t>(i)];
    int y = 3 + i * kRowHeight;
    int length = static_cast<int>(Wide(e.count) * kBarWidth / largest);
    // The division rounds down, so a count of 1 beside 1000 would give 0; one unit keeps the bar
    // visible.
    length = std::max(length, 1);
    // The label ends 8 units left of the bars, at x = 242, and grows leftwards from there. In the
    // second row y is 25, so the text baseline lies at 40 and the bar covers 27 to 44.
    out += "<text x=\"" + std::to_string(kLabelWidth - 8) + "\" y=\"" + std::to_string(y + 15) +
           "\" text-anchor=\"end\">" + valueCell(e.value, kChartCharacters, "tspan") + "</text>";
    out += "<rect x=\"" + std::to_string(kLabelWidth) + "\" y=\"" + std::to_string(y + 2) +
           "\" width=\"" + std::to_string(length) + "\" height=\"" +
           std::to_string(kRowHeight - 5) + "\" fill=\"" + kBarColour + "\"/>";
    // The share is of all lines with a value in this channel, while the bar is relative to the
    // largest count, so a full bar seldom means 100 %.
    out += "<text x=\"" + std::to_string(kLabelWidth + length + 6) + "\" y=\"" +
           std::to_string(y + 15) + "\">" + number(e.count) + " (" +
           formatShare(e.count, c.lines, 1) + " %)</text>";
  }
  return out + "</svg>";
}

// Same entries and order as the chart, but with the values uncut; the rank is simply the position
// in c.top, so equal counts still get different ranks.
std::string table(const ChannelSummary& c) {
  std::string out =
      "<table><thead><tr><th class=\"n\">Platz</th><th class=\"n\">Anzahl</th>"
      "<th class=\"n\">Anteil</th><th>Wert</th></tr></thead><tbody>";
  for (std::size_t i = 0; i < c.top.size(); ++i) {
    const Entry& e = c.top[i];
    out += "<tr><td class=\"n\">" + number(i + 1) + "</td><td class=\"n\">" + number(e.count) +
           "</td><td class=\"n\">" + formatShare(e.count, c.lines, 1) +
           " %</td><td><div class=\"v\">" + valueCell(e.value, SIZE_MAX, "span") +
           "</div></td></tr>";
  }
  return out + "</tbody></table>";
}

// Each early return must close the section itself, or the sections after it would nest inside this
// one. The id is the target of the links in renderHtml's table.
void channelSection(std::string& out, const ChannelSummary& c, const std::string& label) {
  out += "<section id=\"kanal-" + number(c.channel) + "\"><h2>Kanal " + number(c.channel) + ": " +
         labelText(label) + " <small>" + escapeHtml(c.fileName) + "</small></h2>";
  if (!c.present) {
    out += "<p>Datei fehlt.</p></section>";
    return;
  }
  // No return here: values counted before the error are still shown below, marked "bis zum
  // Fehler".
  if (!c.error.empty()) {
    out += "<p class=\"state warn\">FEHLER: " + htmlValue(c.error, SIZE_MAX, "span") + "</p>";
  }
  // "Leere Datei" is claimed only without an error; otherwise the message above already explains
  // why there are no values.
  if (c.distinct == 0) {
    if (c.error.empty()) out += "<p>Keine Werte (leere Datei).</p>";
    out += "</section>";
    return;
  }
  // With 25 distinct values and 10 in c.top the sentence announces the 10 most frequent, and the
  // line after the tables adds "und 15 weitere".
  out += "<p>" + number(c.distinct) +
         (c.distinct == 1 ? " verschiedener Wert, " : " verschiedene Werte, ") + number(c.lines) +
         (c.lines == 1 ? " Zeile" : " Zeilen") + " mit Wert" +
         (c.error.empty() ? "" : " (bis zum Fehler)") +
         (c.distinct > c.top.size() ? "; die " + number(c.top.size()) + " haeufigsten:" : ":") +
         "</p>";
  out += "<div class=\"pair\">" + chart(c, label) + table(c) + "</div>";
  if (c.distinct > c.top.size()) {
    out += "<p>und " + number(c.distinct - c.top.size()) + " weitere.</p>";
  }
  out += "</section>";
}

}  // namespace

// Works byte by byte, which leaves UTF-8 intact: the five replaced characters are ASCII, and no
// byte of a multi-byte sequence is below 0x80. Both quotes are replaced so that the result also
// fits inside an attribute.
std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string htmlValue(std::string_view value, std::size_t characters, const char* escapeTag) {
  std::string out;
  std::size_t used = 0;
  PieceReader reader(value, true);
  Piece piece;
  while (reader.next(piece)) {
    if (piece.escape) {
      // The limit is tested only when something more is to come, so a value of exactly
      // `characters` characters ends without an ellipsis.
      if (used == characters) return out + "\u2026";
      out += std::string("<") + escapeTag + " class=\"esc\">" +
             escapeHtml(escapeByte(static_cast<unsigned char>(piece.bytes[0]))) + "</" + escapeTag +
             ">";
      ++used;
      continue;
    }
    std::string_view rest = piece.bytes;
    while (!rest.empty()) {
      if (used == characters) return out + "\u2026";
      char32_t c;
      // A piece that is not an escape holds only ASCII and well-formed sequences, so n is at least
      // 1 and the loop advances. Cutting by whole sequences keeps a character from being split at
      // the limit.
      std::size_t n = static_cast<unsigned char>(rest[0]) < 0x80 ? 1 : utf8Sequence(rest, c);
      out += escapeHtml(rest.substr(0, n));
      rest.remove_prefix(n);
      ++used;
    }
  }
  return out;
}

// `top` is used only for the closing note; how many entries appear is settled by what each
// channel's c.top already holds.
std::string renderHtml(const Summary& summary, const Labels& labels, std::size_t top) {
  const std::string directory = htmlValue(summary.directory.string(), SIZE_MAX, "span");
  const bool complete =
      summary.runLogError.empty() && summary.check.state == results::RunState::kComplete;
  // The policy forbids all loads, so the inline style and the data: icon need their own
  // permissions. The empty icon keeps browsers from asking for a favicon.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src data:\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<link rel=\"icon\" href=\"data:,\">"
      "<title>Morvix-Bericht: " +
      escapeHtml(shown(summary.directory.string(), true)) + "</title><style>" + kStyle +
      "</style></head>\n<body><h1>Morvix-Bericht</h1>";
  out += std::string("<p class=\"state ") + (complete ? "ok" : "warn") + "\">" +
         htmlValue(runStateSentence(summary), SIZE_MAX, "span") + "</p>";
  out += "<table class=\"meta\"><tr><td>Verzeichnis</td><td>" + directory + "</td></tr>";
  if (summary.check.lastRun.hasStart) {
    out += "<tr><td>Start</td><td>" +
           htmlValue(summary.check.lastRun.startStamp, SIZE_MAX, "span") +
           "</td></tr><tr><td>Ende</td><td>" +
           (summary.check.lastRun.complete
                ? htmlValue(summary.check.lastRun.endStamp, SIZE_MAX, "span")
                : std::string("kein End-Eintrag")) +
           "</td></tr>";
  }
  std::uint64_t lines = 0;
  if (summary.commonLines(lines)) {
    out += "<tr><td>Zeilen mit Wert</td><td>" + number(lines) +
           " (Anteile in Prozent davon; Balken relativ zum haeufigsten Wert)</td></tr>";
  } else if (summary.anyPresent()) {
    out +=
        "<tr><td>Zeilen mit Wert</td><td>je Kanal verschieden (die Dateien stammen nicht aus "
        "einem Lauf)</td></tr>";
  }
  out += "</table>\n";
  if (!summary.anyPresent()) {
    out +=
        "<p>Keine Haeufigkeitsdateien (morvix.1s bis morvix.10s) im Verzeichnis.</p>"
        "</body></html>\n";
    return out;
  }
  out +=
      "<table><thead><tr><th class=\"n\">Kanal</th><th>Bezeichnung</th><th>Datei</th>"
      "<th class=\"n\">verschiedene Werte</th><th class=\"n\">Zeilen mit Wert</th>"
      "<th>haeufigster Wert</th></tr></thead><tbody>";
  for (const ChannelSummary& c : summary.channels) {
    // Channels count from 1 and labels from 0, hence the minus one.
    out += "<tr><td class=\"n\"><a href=\"#kanal-" + number(c.channel) + "\">" + number(c.channel) +
           "</a></td><td>" + labelText(labels[c.channel - 1]) + "</td><td>" +
           escapeHtml(c.fileName) + "</td>";
    if (!c.present) {
      out += "<td colspan=\"3\">Datei fehlt</td></tr>";
      continue;
    }
    // The first three cells of the row are already out, so this must add exactly three, as the
    // colspan does for an absent file.
    out += "<td class=\"n\">" + number(c.distinct) + "</td><td class=\"n\">" + number(c.lines) +
           "</td><td>" +
           (c.top.empty() ? std::string(c.error.empty() ? "" : "FEHLER")
                          : valueCell(c.top.front().value, 60, "span")) +
           "</td></tr>";
  }
  out += "</tbody></table>\n";
  for (const ChannelSummary& c : summary.channels) {
    channelSection(out, c, labels[c.channel - 1]);
    out += "\n";
  }
  out += "<p class=\"meta\">Die " + number(top) +
         " haeufigsten Werte je Kanal. Bytes, die kein druckbares ASCII und kein gueltiges UTF-8 "
         "sind, stehen als <span class=\"esc\">\\xhh</span> (Tabulator, LF, CR als "
         "<span class=\"esc\">\\t \\n \\r</span>, der Backslash als "
         "<span class=\"esc\">\\\\</span>). Geschrieben von morvix-report.</p>";
  out += "</body></html>\n";
  return out;
}

}  // namespace morvix::report
