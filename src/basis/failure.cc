#include "basis/failure.h"

#include <time.h>

#include <cstdio>
#include <new>
#include <string>

#include "basis/channels.h"
#include "basis/print.h"
#include "platform/console.h"

namespace morvix {
namespace {

struct ErrorRow {
  int number;
  const char* text;
};

// Code page 437: \x84 a-umlaut, \x94 o-umlaut, \x81 u-umlaut, \x9A capital
// U-umlaut, \xE1 sharp s.
constexpr ErrorRow kErrorTable[] = {
    {5, "Unzul\x84ssiger Funktionsaufruf"},
    {6, "\x9A" "berlauf"},
    {7, "Speicherkapazit\x84t reicht nicht aus"},
    {9, "Index au\xE1" "erhalb des Bereichs"},
    {11, "Division durch Null"},
    {14, "Platz f\x81r Zeichenkette nicht ausreichend"},
    {24, "Laufzeitfehler am Ger\x84t"},
    {25, "Ger\x84tefehler"},
    {27, "Papier zu Ende"},
    {52, "Falscher Dateiname oder Dateinummer"},
    {53, "Datei nicht gefunden"},
    {54, "Falscher Dateimodus"},
    {55, "Datei bereits ge\x94" "ffnet"},
    {57, "Ger\x84te-E/A-Fehler"},
    {61, "Diskette/Festplatte voll"},
    {62, "Eingabe nach Dateiende"},
    {64, "Unzul\x84ssiger Dateiname"},
    {67, "Zu viele Dateien"},
    {68, "Ger\x84t nicht verf\x81gbar"},
    {70, "Zugriff nicht gestattet"},
    {71, "Diskette nicht bereit"},
    {72, "Datentr\x84gerfehler"},
    {75, "Pfad-/Datei-Zugriffsfehler"},
    {76, "Pfad nicht gefunden"},
};

constexpr std::string_view kUnknownError = "Fehler kann nicht ausgegeben werden";
constexpr std::string_view kKeyPrompt = "Beliebige Taste zum Fortsetzen dr\x81" "cken";
constexpr std::string_view kModuleName = "MORVIX  ";

// Fixed once at the start of a run.
struct RunConsole {
  bool inputRedirected = true;
  bool outputRedirected = true;
  bool utf8 = false;
};

RunConsole gRunConsole;

// The program's own texts in UTF-8, for a UTF-8 terminal.
std::string toUtf8(std::string_view cp437) {
  std::string out;
  for (unsigned char c : cp437) {
    switch (c) {
      case 0x84: out += "\xC3\xA4"; break;
      case 0x94: out += "\xC3\xB6"; break;
      case 0x81: out += "\xC3\xBC"; break;
      case 0x9A: out += "\xC3\x9C"; break;
      case 0xE1: out += "\xC3\x9F"; break;
      default: out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void writeOwnText(std::string_view cp437) {
  if (gRunConsole.utf8) {
    writeConsoleRaw(toUtf8(cp437));
  } else {
    writeConsoleRaw(cp437);
  }
}

void writeReport(const RunError& error) {
  writeOwnText(failureReport(error.number, error.location));
}

void pauseBriefly() {
  struct timespec pause {0, 200 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

int endRun() {
  closeAllChannels([](const RunError& failure) { writeReport(failure); });
  if (!gRunConsole.inputRedirected && !gRunConsole.outputRedirected) {
    platform::waitForKey([] {
      writeConsoleRaw("\r\n");
      writeOwnText(kKeyPrompt);
      flushConsole();
      pauseBriefly();
      platform::discardTypeAhead();
    });
    writeConsoleRaw("\r\n");
  }
  flushConsole();
  return 0;
}

}  // namespace

std::string_view errorText(int number) {
  for (const ErrorRow& row : kErrorTable) {
    if (row.number == number) return row.text;
  }
  return kUnknownError;
}

std::string failureReport(int number, std::uint32_t location) {
  char address[10];
  std::snprintf(address, sizeof address, "%04X:%04X", static_cast<unsigned>(location >> 16),
                static_cast<unsigned>(location & 0xFFFFu));
  std::string report = "\r\n";
  report.append(errorText(number));
  report.append(" in ").append("Zeile ").append("Keine Zeilennummer in ");
  report.append("Modul ").append(kModuleName).append(" an Adresse ").append(address);
  report.append("\r\n");
  return report;
}

void actOnInterrupt() {
  platform::clearInterruptRequest();
  platform::discardTypeAhead();
  throw Interrupt{};
}

void startRun() {
  platform::openClosedStandardStreams();
  platform::ConsoleDevice& device = platform::console();
  gRunConsole.inputRedirected = !device.inputIsTerminal();
  gRunConsole.outputRedirected = !device.outputIsTerminal();
  gRunConsole.utf8 = !gRunConsole.outputRedirected && device.terminalIsUtf8();
  startConsole();
  platform::installKeyboardHandling();
}

int runGuarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunError& error) {
    writeReport(error);
    return endRun();
  } catch (const Interrupt&) {
    writeConsoleRaw("*Unterbrochen*");
    return endRun();
  } catch (const std::bad_alloc&) {
    // Memory ran out where no operation names its own error.
    writeReport(RunError{7, locationOf(SourcePlace())});
    return endRun();
  }
  flushConsole();
  return 0;
}

}  // namespace morvix
