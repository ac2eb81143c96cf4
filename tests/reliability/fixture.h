// The common frame of the reliability tests: a fresh directory with a logs
// directory in it, launches of morvix there, fake outside programs that stand
// in for msort or wrap the interpreter, and known log contents.
#ifndef MORVIX_TESTS_RELIABILITY_FIXTURE_H_
#define MORVIX_TESTS_RELIABILITY_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace morvix::reliability {

class RunDirTest : public ::testing::Test {
 protected:
  fs::path logs() const { return dir_ / "logs"; }
  void log(const std::string& name, const std::string& bytes) { writeFile(logs() / name, bytes); }
  std::string file(const std::string& name) const { return readFile(logs() / name); }

  // A launch of morvix in logs() with a PATH that holds no msort, so the
  // interpreter takes the one beside itself.
  Launch launch() const;
  // The same, with a fake msort (a bash script with `body`) beside copies of
  // morvix and morvix-shell, where the interpreter looks first. The script
  // sees REAL_MSORT (the built msort), STATE (a directory for its markers)
  // and CALL (1 to 20: which sort of the run this is, two per channel).
  Launch withFakeMsort(const std::string& body);
  // The same with `program` (copied) as msort.
  Launch withProgramAsMsort(const fs::path& program);
  // The same, with COMSPEC naming a bash script that runs the real
  // interpreter with the arguments it got ("$@"), then runs `after`.
  Launch withWrappedShell(const std::string& after);
  fs::path state() const { return dir_ / "state"; }

  // Two logs whose three usable lines give every channel three distinct
  // values ("<letter>1" to "<letter>3"), and one short line.
  void threeValueLogs();
  // The run log holds the Start record and no End record.
  void expectStartRecordOnly(const std::string& before = "");

  TempDir dir_;
};

// The failure texts as the console shows them when redirected.
namespace report {
inline const std::string kFunctionCall = "Unzul\x84ssiger Funktionsaufruf";
inline const std::string kMemory = "Speicherkapazit\x84t reicht nicht aus";
inline const std::string kIndex = "Index au\xE1" "erhalb des Bereichs";
inline const std::string kTextRoom = "Platz f\x81r Zeichenkette nicht ausreichend";
inline const std::string kBadNameOrNumber = "Falscher Dateiname oder Dateinummer";
inline const std::string kNotFound = "Datei nicht gefunden";
inline const std::string kDeviceIo = "Ger\x84te-E/A-Fehler";
inline const std::string kPastEnd = "Eingabe nach Dateiende";
inline const std::string kDiskFull = "Diskette/Festplatte voll";
inline const std::string kBadName = "Unzul\x84ssiger Dateiname";
inline const std::string kTooManyFiles = "Zu viele Dateien";
inline const std::string kNoDevice = "Ger\x84t nicht verf\x81gbar";
inline const std::string kAccessDenied = "Zugriff nicht gestattet";
inline const std::string kAccessError = "Pfad-/Datei-Zugriffsfehler";
inline const std::string kPathNotFound = "Pfad nicht gefunden";
}  // namespace report

}  // namespace morvix::reliability

#endif  // MORVIX_TESTS_RELIABILITY_FIXTURE_H_
