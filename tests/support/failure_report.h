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

// The text of error `number` (as the redirected console shows it); the text
// of an error without one of its own for any number the tests' list does not
// hold.
const std::string& reportText(int number);

// The report texts by name.
namespace report {
inline const std::string& kFunctionCall = reportText(5);
inline const std::string& kOverflow = reportText(6);
inline const std::string& kMemory = reportText(7);
inline const std::string& kIndex = reportText(9);
inline const std::string& kTextRoom = reportText(14);
inline const std::string& kDeviceFault = reportText(25);
inline const std::string& kBadNameOrNumber = reportText(52);
inline const std::string& kNotFound = reportText(53);
inline const std::string& kAlreadyOpen = reportText(55);
inline const std::string& kDeviceIo = reportText(57);
inline const std::string& kDiskFull = reportText(61);
inline const std::string& kPastEnd = reportText(62);
inline const std::string& kBadName = reportText(64);
inline const std::string& kTooManyFiles = reportText(67);
inline const std::string& kNoDevice = reportText(68);
inline const std::string& kAccessDenied = reportText(70);
inline const std::string& kAccessError = reportText(75);
inline const std::string& kPathNotFound = reportText(76);
// The text of every other error number.
inline const std::string& kNoText = reportText(0);
}  // namespace report

}  // namespace morvix::test

#endif  // MORVIX_TESTS_SUPPORT_FAILURE_REPORT_H_
