// The command line of morvix. A run takes no arguments and works in the
// working directory; --help and --version answer on standard output, and any
// other argument is refused, both before anything of a run starts, so they
// touch no file and take no lock.
#ifndef MORVIX_COMMAND_LINE_H_
#define MORVIX_COMMAND_LINE_H_

#include <string>
#include <string_view>

namespace morvix {

enum class CommandAction { kRun, kHelp, kVersion, kRefuse };

struct Command {
  CommandAction action = CommandAction::kRun;
  std::string message;  // for kRefuse: the German message for standard error
};

// Reads the arguments after the program name: none is a run; exactly
// "--help" or "--version" is that answer; anything else is refused, naming
// the first argument that is not one of the two (or saying there are too many).
inline Command readCommandLine(int argc, const char* const* argv) {
  Command command;
  if (argc <= 1) return command;
  std::string_view first = argv[1];
  if (argc == 2 && (first == "--help" || first == "--version")) {
    command.action = first == "--help" ? CommandAction::kHelp : CommandAction::kVersion;
    return command;
  }
  command.action = CommandAction::kRefuse;
  std::string_view offending = first;
  if (first == "--help" || first == "--version") offending = argv[2];
  if (offending == "--help" || offending == "--version") {
    command.message = "morvix: zu viele Argumente\n";
  } else if (offending.size() > 1 && offending[0] == '-') {
    command.message = "morvix: unbekannte Option '" + std::string(offending) + "'\n";
  } else {
    command.message = "morvix: unerwartetes Argument '" + std::string(offending) +
                      "' (morvix arbeitet ohne Argumente im aktuellen Verzeichnis)\n";
  }
  command.message += "'morvix --help' zeigt die Aufrufform.\n";
  return command;
}

inline std::string commandHelpText() {
  return "Aufruf: morvix\n"
         "       morvix --help | --version\n"
         "Analysiert die Quobal-Logs (*.qbl) im aktuellen Verzeichnis: liest jede Zeile\n"
         "jedes Logs, zerlegt sie in zehn Werte und schreibt fuer jeden der zehn Kanaele\n"
         "eine Haeufigkeitsdatei morvix.1s ... morvix.10s (jeder Wert mit seiner Anzahl,\n"
         "der haeufigste zuerst). Start und Ende jedes Laufs stehen in morvix.log.\n"
         "Ohne Argumente gestartet, fragt morvix nichts und liest keine Einstellungen.\n"
         "\n"
         "      --help     diese Hilfe\n"
         "      --version  die Version\n"
         "\n"
         "Die Ergebnisse eines Laufs zeigt morvix-report. Mehr: man morvix.\n";
}

}  // namespace morvix

#endif  // MORVIX_COMMAND_LINE_H_
