/*
 * Runs a body of work and turns a run error, an interrupt or exhausted memory thrown from it into
 * text on the console. startRun has to come before runGuarded, because the flags it records in
 * gRunConsole decide whether texts are converted to UTF-8 and whether the ending waits for a key.
 * A caught exception leads to its text and then to endRun, which closes the channels; a body that
 * returns normally only has the console flushed.
 */
#include "basis/failure.h"

#include <cstdio>
#include <new>
#include <string>

#include "basis/channels.h"
#include "basis/print.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace morvix {
namespace {

struct ErrorRow {
  ErrorNumber number;
  const char* text;
};

// Code page 437: \x84 a-umlaut, \x94 o-umlaut, \x81 u-umlaut, \x9A capital
// U-umlaut, \xE1 sharp s.
// clang-format off
constexpr ErrorRow kErrorTable[] = {
    {kIllegalFunctionCall, "Unzul\x84ssiger Funktionsaufruf"},
    {kOverflow, "\x9A" "berlauf"},
    {kOutOfMemory, "Speicherkapazit\x84t reicht nicht aus"},
    {kIndexOutOfRange, "Index au\xE1" "erhalb des Bereichs"},
    {kDivisionByZero, "Division durch Null"},
    {kOutOfTextSpace, "Platz f\x81r Zeichenkette nicht ausreichend"},
    {kDeviceNotReady, "Laufzeitfehler am Ger\x84t"},
    {kWriteFault, "Ger\x84tefehler"},
    {kOutOfPaper, "Papier zu Ende"},
    {kBadNameOrChannel, "Falscher Dateiname oder Dateinummer"},
    {kFileNotFound, "Datei nicht gefunden"},
    {kWrongChannelMode, "Falscher Dateimodus"},
    {kFileAlreadyOpen, "Datei bereits ge\x94" "ffnet"},
    {kDeviceIoError, "Ger\x84te-E/A-Fehler"},
    {kDiskFull, "Diskette/Festplatte voll"},
    {kInputPastEnd, "Eingabe nach Dateiende"},
    {kBadFileName, "Unzul\x84ssiger Dateiname"},
    {kTooManyFiles, "Zu viele Dateien"},
    {kDeviceUnavailable, "Ger\x84t nicht verf\x81gbar"},
    {kAccessNotAllowed, "Zugriff nicht gestattet"},
    {kDiskNotReady, "Diskette nicht bereit"},
    {kUnknownMedium, "Datentr\x84gerfehler"},
    {kPathFileAccessError, "Pfad-/Datei-Zugriffsfehler"},
    {kPathNotFound, "Pfad nicht gefunden"},
};

constexpr std::string_view kUnknownError = "Fehler kann nicht ausgegeben werden";
constexpr std::string_view kKeyPrompt = "Beliebige Taste zum Fortsetzen dr\x81" "cken";
// clang-format on
constexpr std::string_view kModuleName = "MORVIX  ";

// Fixed once at the start of a run.
struct RunConsole {
  // These defaults describe a run without a terminal: until startRun fills them in, endRun waits
  // for no key and texts go out as code page 437 bytes.
  bool inputRedirected = true;
  bool outputRedirected = true;
  bool utf8 = false;
};

RunConsole gRunConsole;

// The program's own texts in UTF-8, for a UTF-8 terminal.
std::string toUtf8(std::string_view cp437) {
  std::string out;
  // The bytes must be taken as unsigned: where char is signed, 0x84 would be negative and match no
  // case. A text that uses another byte above 0x7F needs a case of its own, since the default
  // copies it unchanged and a lone high byte is not valid UTF-8.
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

[[noreturn, gnu::noinline, gnu::cold]] void actOnInterrupt() {
  // Cleared before the throw, so that a later checkInterrupt does not act on the same request
  // again.
  platform::clearInterruptRequest();
  platform::discardTypeAhead();
  throw Interrupt{};
}

int endRun() {
  // Closing can fail as well; each failure handed to the callback is written as a further report,
  // ahead of the key prompt.
  closeAllChannels([](const RunError& failure) { writeReport(failure); });
  // Needs both: a keyboard to answer and a screen to show the prompt.
  if (!gRunConsole.inputRedirected && !gRunConsole.outputRedirected) {
    platform::waitForKey([] {
      writeConsoleRaw("\r\n");
      writeOwnText(kKeyPrompt);
      // writeConsoleRaw only collects bytes, so without this flush the prompt could still sit in
      // the buffer during the pause.
      flushConsole();
      platform::pauseFor(200);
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
  // Four digits, a colon, four digits and the terminating zero: 0x1A2B0040 becomes "1A2B:0040".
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

void checkInterrupt() {
  // The test alone, so that it is small enough to be inlined at every step
  // (the release build optimises across modules at link time).
  if (platform::interruptRequested()) actOnInterrupt();
}

void startRun() {
  // Comes first, since the system gives a newly opened file the lowest free descriptor: with
  // standard output closed, a data file could receive the console's bytes.
  platform::openClosedStandardStreams();
  platform::ConsoleDevice& device = platform::console();
  gRunConsole.inputRedirected = !device.inputIsTerminal();
  gRunConsole.outputRedirected = !device.outputIsTerminal();
  gRunConsole.utf8 = !gRunConsole.outputRedirected && device.terminalIsUtf8();
  // Empties the pending buffer, so anything printed earlier and not flushed would be lost.
  startConsole();
  platform::installKeyboardHandling();
}

int runGuarded(const std::function<void()>& body) {
  try {
    // The body's stack is unwound before a handler runs, so memory held by its local objects is
    // free again when the report is built.
    body();
  } catch (const RunError& error) {
    writeReport(error);
    return endRun();
  } catch (const Interrupt&) {
    // Pure ASCII, identical in both encodings, so it needs no writeOwnText.
    writeConsoleRaw("*Unterbrochen*");
    return endRun();
  } catch (const std::bad_alloc&) {
    // Memory ran out where no operation names its own error.
    writeReport(RunError{kOutOfMemory, SourcePlace().location()});
    return endRun();
  }
  flushConsole();
  return 0;
}

}  // namespace morvix
