/*
 * Finds failure reports in caught console bytes and supplies the texts expected in them. The
 * matching hangs on the fixed kReportTail between text and location, because the location varies
 * from run to run.
 */
#include "support/failure_report.h"

#include <map>
#include <regex>

namespace morvix::test {
namespace {

// Compiled once, at the first call. The group excludes CR and LF, so the text it captures cannot
// reach back into an earlier line.
const std::regex& reportLineAtTheEnd() {
  static const std::regex kLine("\r\n([^\r\n]+)" + kReportTail + "[0-9A-F]{4}:[0-9A-F]{4}\r\n$");
  return kLine;
}

}  // namespace

std::string reportStart(const std::string& text) { return "\r\n" + text + kReportTail; }

// Takes the last place where this report starts and requires the pattern to cover everything from
// there on. A later report or any further output therefore gives false.
bool endsWithReport(const std::string& console, const std::string& text) {
  std::size_t at = console.rfind(reportStart(text));
  if (at == std::string::npos) return false;
  std::smatch match;
  const std::string rest = console.substr(at);
  return std::regex_match(rest, match, reportLineAtTheEnd()) && match[1] == text;
}

// Counts occurrences of the fixed tail alone; neither the text before it nor the location after it
// is examined.
std::size_t countReports(const std::string& console) {
  std::size_t n = 0;
  for (std::size_t at = console.find(kReportTail); at != std::string::npos;
       at = console.find(kReportTail, at + 1)) {
    ++n;
  }
  return n;
}

std::optional<std::string> lastReportText(const std::string& console) {
  std::smatch match;
  if (!std::regex_search(console, match, reportLineAtTheEnd())) return std::nullopt;
  return match[1].str();
}

std::string maskLocations(std::string bytes) {
  constexpr std::string_view kAt = " an Adresse ";
  for (std::size_t at = bytes.find(kAt); at != std::string::npos; at = bytes.find(kAt, at + 1)) {
    std::size_t digits = at + kAt.size();
    // The location takes nine characters, with the colon at offset 4. One cut off by the end stays
    // as it is, and the replacement has the same length, so nothing after it moves.
    if (digits + 9 <= bytes.size() && bytes[digits + 4] == ':')
      bytes.replace(digits, 9, "????:????");
  }
  return bytes;
}

// The tables are built inside the function at its first call, so the references in the header can
// be initialised through it before main. They stay valid because the map is never changed.
const std::string& reportText(int number) {
  // Code page 437: \x84 a-umlaut, \x94 o-umlaut, \x81 u-umlaut, \x9A capital
  // U-umlaut, \xE1 sharp s.
  static const std::map<int, std::string> kTexts = {
      {5, "Unzul\x84ssiger Funktionsaufruf"},
      {6,
       "\x9A"
       "berlauf"},
      {7, "Speicherkapazit\x84t reicht nicht aus"},
      {9,
       "Index au\xE1"
       "erhalb des Bereichs"},
      {14, "Platz f\x81r Zeichenkette nicht ausreichend"},
      {25, "Ger\x84tefehler"},
      {52, "Falscher Dateiname oder Dateinummer"},
      {53, "Datei nicht gefunden"},
      {55,
       "Datei bereits ge\x94"
       "ffnet"},
      {57, "Ger\x84te-E/A-Fehler"},
      {61, "Diskette/Festplatte voll"},
      {62, "Eingabe nach Dateiende"},
      {64, "Unzul\x84ssiger Dateiname"},
      {67, "Zu viele Dateien"},
      {68, "Ger\x84t nicht verf\x81gbar"},
      {70, "Zugriff nicht gestattet"},
      {75, "Pfad-/Datei-Zugriffsfehler"},
      {76, "Pfad nicht gefunden"},
  };
  static const std::string kOther = "Fehler kann nicht ausgegeben werden";
  auto text = kTexts.find(number);
  return text != kTexts.end() ? text->second : kOther;
}

}  // namespace morvix::test
