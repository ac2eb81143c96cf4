// The run error: how every failing operation ends the run, and the error
// numbers it carries.
//
// No operation returns an error code. A failing operation calls raiseRunError
// with its error number; the error travels as a RunError to the top of
// runMain, which writes the failure report and ends the run. An interrupt
// request acted on by checkInterrupt travels the same way as an Interrupt.
#ifndef MORVIX_BASIS_RUN_ERROR_H_
#define MORVIX_BASIS_RUN_ERROR_H_

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

namespace morvix {

// The error numbers the program raises, each with the meaning of its German
// text in the failure report (the texts themselves: errorText in
// basis/failure.h). A number without a name here has no text of its own and
// is reported as "Fehler kann nicht ausgegeben werden".
enum ErrorNumber : int {
  kIllegalFunctionCall = 5,   // "Unzulässiger Funktionsaufruf": a text operation
                              // out of bounds, a command line too long, an
                              // interpreter that cannot be started
  kOverflow = 6,              // "Überlauf": a number outside the whole numbers
  kOutOfMemory = 7,           // "Speicherkapazität reicht nicht aus"
  kIndexOutOfRange = 9,       // "Index außerhalb des Bereichs"
  kDivisionByZero = 11,       // "Division durch Null"
  kOutOfTextSpace = 14,       // "Platz für Zeichenkette nicht ausreichend"
  kDeviceNotReady = 24,       // "Laufzeitfehler am Gerät": a character device
  kWriteFault = 25,           // "Gerätefehler": a device failed a write
  kOutOfPaper = 27,           // "Papier zu Ende"
  kBadNameOrChannel = 52,     // "Falscher Dateiname oder Dateinummer"
  kFileNotFound = 53,         // "Datei nicht gefunden"
  kWrongChannelMode = 54,     // "Falscher Dateimodus"
  kFileAlreadyOpen = 55,      // "Datei bereits geöffnet"
  kDeviceIoError = 57,        // "Geräte-E/A-Fehler": any other device error
  kDiskFull = 61,             // "Diskette/Festplatte voll"
  kInputPastEnd = 62,         // "Eingabe nach Dateiende"
  kBadFileName = 64,          // "Unzulässiger Dateiname"
  kTooManyFiles = 67,         // "Zu viele Dateien"
  kDeviceUnavailable = 68,    // "Gerät nicht verfügbar": no such drive or unit
  kAccessNotAllowed = 70,     // "Zugriff nicht gestattet": locked, write-protected
  kDiskNotReady = 71,         // "Diskette nicht bereit"
  kUnknownMedium = 72,        // "Datenträgerfehler"
  kPathFileAccessError = 75,  // "Pfad-/Datei-Zugriffsfehler": access refused
  kPathNotFound = 76,         // "Pfad nicht gefunden"
};

// The location of a step in the report, four hex digits, ':', four hex
// digits. The high half identifies the source file: a 32-bit FNV-1a hash of
// the last two components of its path, its directory and its name
// ("run/run_main.cc"), folded to 16 bits; the low half is the line. Only the
// directory and the name count, so the location depends neither on where
// the sources were built nor on the path the compiler was given (the build
// tree reaches headers through links of its own). scripts/address turns a
// location back into the place.
constexpr std::uint32_t locationOf(std::string_view file, unsigned line) {
  std::size_t slash = file.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    std::size_t before = file.rfind('/', slash - 1);
    if (before != std::string_view::npos) file.remove_prefix(before + 1);
  }
  std::uint32_t hash = 2166136261u;
  for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  std::uint32_t segment = (hash ^ (hash >> 16)) & 0xFFFFu;
  return (segment << 16) | (line & 0xFFFFu);
}

// Where in the source a step is: as a default argument it names the caller.
// The public operations of the basis take one as their last argument and
// report their failures there, so the address in the report is the step of
// the run that failed, not a place inside the basis. Where the library has
// std::source_location, a place is one pointer to pass (the per-line steps
// pass one on every call); elsewhere (clang before 15) the file and the line.
#if defined(__cpp_lib_source_location)
struct SourcePlace {
  explicit constexpr SourcePlace(std::source_location at = std::source_location::current())
      : at_(at) {}
  std::uint32_t location() const { return locationOf(at_.file_name(), at_.line()); }
  std::source_location at_;
};
#else
struct SourcePlace {
  explicit constexpr SourcePlace(const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE())
      : file_(file), line_(line) {}
  std::uint32_t location() const { return locationOf(file_, line_); }
  const char* file_;
  unsigned line_;
};
#endif

// A run error in flight: its error number and the location of the failing
// step.
struct RunError {
  ErrorNumber number;
  std::uint32_t location;
};

// An interrupt request that checkInterrupt has acted on.
struct Interrupt {};

// Ends the run with the failure report for `number`, located at `where`.
// Does not return.
[[noreturn]] void raiseRunError(ErrorNumber number, SourcePlace where = SourcePlace());

}  // namespace morvix

#endif  // MORVIX_BASIS_RUN_ERROR_H_
