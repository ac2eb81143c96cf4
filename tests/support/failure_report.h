// What a run of morvix shows on its console around a failure report, for
// the tests to match: the banner the console begins with, the report line
// "\r\n<text> in Zeile Keine Zeilennummer in Modul MORVIX   an Adresse
// XXXX:XXXX\r\n", and the report texts by error number as a redirected
// console shows them (code page 437 bytes). Written down here independently
// of the program's own table, so that a test checks one against the other.
#ifndef MORVIX_TESTS_SUPPORT_FAILURE_REPORT_H_
#define MORVIX_TESTS_SUPPORT_FAILURE_REPORT_H_

#include <cstddef>
#include <optional>
#include <string>

namespace morvix::test {

// The four lines a run's console begins with.
inline const std::string kBanner =
    "\r\n"
    "Morvix - Logs von Quobal analysieren.\r\n"
    "(c) 2007 Morvix-Entwickler. Version 1.02 vom 09. Juli 2007.\r\n"
    "Siehe auch https://morvix.example.org/doku/\r\n";

// What stands between a report's text and its location.
inline const std::string kReportTail = " in Zeile Keine Zeilennummer in Modul MORVIX   an Adresse ";

// A report of `text` up to its location: "\r\n" + text + kReportTail.
std::string reportStart(const std::string& text);
// Whether the console ends with the report of `text`, its location and line end.
bool endsWithReport(const std::string& console, const std::string& text);
// How many reports the console holds.
std::size_t countReports(const std::string& console);
// The text of the report the console ends with; none when it ends otherwise.
std::optional<std::string> lastReportText(const std::string& console);
// The bytes with the location of every report, which depends on the source
// line that failed, written as ????:????.
std::string maskLocations(std::string bytes);

// The report texts.
namespace report {
inline const std::string kFunctionCall = "Unzul\x84ssiger Funktionsaufruf";      // 5
inline const std::string kOverflow = "\x9A" "berlauf";                            // 6
inline const std::string kMemory = "Speicherkapazit\x84t reicht nicht aus";       // 7
inline const std::string kIndex = "Index au\xE1" "erhalb des Bereichs";           // 9
inline const std::string kTextRoom = "Platz f\x81r Zeichenkette nicht ausreichend";  // 14
inline const std::string kDeviceFault = "Ger\x84tefehler";                        // 25
inline const std::string kBadNameOrNumber = "Falscher Dateiname oder Dateinummer";  // 52
inline const std::string kNotFound = "Datei nicht gefunden";                      // 53
inline const std::string kAlreadyOpen = "Datei bereits ge\x94" "ffnet";           // 55
inline const std::string kDeviceIo = "Ger\x84te-E/A-Fehler";                      // 57
inline const std::string kDiskFull = "Diskette/Festplatte voll";                  // 61
inline const std::string kPastEnd = "Eingabe nach Dateiende";                     // 62
inline const std::string kBadName = "Unzul\x84ssiger Dateiname";                  // 64
inline const std::string kTooManyFiles = "Zu viele Dateien";                      // 67
inline const std::string kNoDevice = "Ger\x84t nicht verf\x81gbar";               // 68
inline const std::string kAccessDenied = "Zugriff nicht gestattet";               // 70
inline const std::string kAccessError = "Pfad-/Datei-Zugriffsfehler";             // 75
inline const std::string kPathNotFound = "Pfad nicht gefunden";                   // 76
// The text of every other error number.
inline const std::string kNoText = "Fehler kann nicht ausgegeben werden";
}  // namespace report

// The text of error `number` from the list above; report::kNoText for a
// number the list does not hold.
const std::string& reportText(int number);

}  // namespace morvix::test

#endif  // MORVIX_TESTS_SUPPORT_FAILURE_REPORT_H_
