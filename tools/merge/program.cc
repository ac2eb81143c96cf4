/*
 * Turns the command line into one of four actions: print the help, print the version, count one
 * part, or merge parts into an output directory. parseCall sorts argv into a Call without acting
 * on it, and runCall then picks the action. Failures travel as MergeError up to runProgram, which
 * prints the text and returns the status. An interrupt arrives as an exception too, so the stack
 * unwinds before the process ends by that signal.
 */
#include "merge/program.h"

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "merge/failure.h"
#include "merge/interrupt.h"
#include "merge/merge.h"
#include "merge/sort_child.h"

namespace morvix::merge {
namespace {

// runProgram gets its failure exit numbers by casting Status, so the list at the end must change
// with that enum.
constexpr const char* kUsage =
    "Aufruf: morvix-merge [OPTION]... AUSGABEVERZ TEIL...\n"
    "        morvix-merge --count VERZ\n"
    "Fuehrt die Haeufigkeitsdateien vollstaendiger Laeufe von Morvix zusammen: in\n"
    "AUSGABEVERZ entstehen die zehn Dateien morvix.1s bis morvix.10s, Byte fuer Byte\n"
    "wie ein Lauf ueber alle Logs der Teile sie schriebe.\n"
    "\n"
    "Ein TEIL ist\n"
    "  VERZ           ein Verzeichnis nach einem vollstaendigen Lauf, mit seinen Logs\n"
    "                 (ihre Zeilen werden gezaehlt wie der Lauf sie zaehlte)\n"
    "  VERZ:ZEILEN    dasselbe, die Zeilenzahl aller Logs des Laufs angegeben\n"
    "  :ZEILEN        Zeilen von Logs, die keinen Wert ergaben\n"
    "\n"
    "  -S, --buffer-size=GROESSE      an msort weitergegeben (Speicher fuer die Zeilen)\n"
    "  -T, --temporary-directory=VERZ an msort weitergegeben (temporaere Dateien)\n"
    "      --count VERZ               prueft einen Teil wie eine Zusammenfuehrung und\n"
    "                                 schreibt seine Zeilenzahl und die seiner\n"
    "                                 verwertbaren Zeilen\n"
    "      --help                     diese Hilfe\n"
    "      --version                  Version\n"
    "\n"
    "Exit-Status: 0 fertig, 1 Teil abgelehnt, 2 falscher Aufruf, 3 kein Teil ergibt\n"
    "Werte (nichts geschrieben), 4 Lese- oder Schreibfehler, 5 msort scheiterte.\n";

constexpr const char* kVersion = "morvix-merge (Morvix) " MORVIX_MERGE_VERSION "\n";

void message(const std::string& text) {
  std::string line = "morvix-merge: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

[[noreturn]] void badCall(const std::string& text) {
  throw MergeError(Status::kBadCall, text + "\n'morvix-merge --help' zeigt die Aufrufform.");
}

// count is kept apart from countDirectory so that --count= with an empty value still selects
// counting and is not taken for a merge.
struct Call {
  bool help = false;
  bool version = false;
  std::string countDirectory;
  bool count = false;
  std::vector<std::string> sortOptions;
  std::vector<std::string> operands;
};

// An option's value: "--name=VALUE", "--name VALUE", "-xVALUE" or "-x VALUE".
std::string optionValue(const std::vector<std::string>& args, std::size_t& i,
                        std::string_view given, std::size_t prefix) {
  // Whatever follows the prefix is the value, less one leading '='. With prefix 2, both -S5M and
  // -S=5M give 5M.
  if (given.size() > prefix) {
    std::string_view rest = given.substr(prefix);
    if (rest.front() == '=') rest.remove_prefix(1);
    return std::string(rest);
  }
  if (i + 1 >= args.size()) badCall("der Option '" + std::string(given) + "' fehlt ihr Wert");
  // Advances the caller's index, so parseCall does not read the value again as an argument. It is
  // taken even when it starts with '-'.
  return args[++i];
}

Call parseCall(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Call call;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // A lone '-' and an empty argument are operands; the size test also keeps a[0] from being read
    // on an empty view.
    if (!options || a.size() < 2 || a[0] != '-') {
      call.operands.emplace_back(a);
      continue;
    }
    if (a == "--") {
      options = false;
    } else if (a == "--help") {
      call.help = true;
    } else if (a == "--version") {
      call.version = true;
    } else if (a == "--count" || a.rfind("--count=", 0) == 0) {
      call.count = true;
      call.countDirectory = optionValue(args, i, a, 7);
    } else if (a.rfind("--buffer-size", 0) == 0 && (a.size() == 13 || a[13] == '=')) {
      // 13 is the length of --buffer-size. The condition wants the bare name or a '=' after it, so
      // --buffer-sizes ends as an unknown option.
      call.sortOptions.push_back("--buffer-size=" + optionValue(args, i, a, 13));
    } else if (a.rfind("--temporary-directory", 0) == 0 && (a.size() == 21 || a[21] == '=')) {
      call.sortOptions.push_back("--temporary-directory=" + optionValue(args, i, a, 21));
    } else if (a.rfind("-S", 0) == 0) {
      call.sortOptions.push_back("--buffer-size=" + optionValue(args, i, a, 2));
    } else if (a.rfind("-T", 0) == 0) {
      call.sortOptions.push_back("--temporary-directory=" + optionValue(args, i, a, 2));
    } else {
      badCall("unbekannte Option '" + std::string(a) + "'");
    }
  }
  return call;
}

int runCall(const Call& call) {
  // Help wins over version and version over counting, whatever their order in the call, but an
  // unknown option has already thrown in parseCall.
  if (call.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (call.version) {
    std::fputs(kVersion, stdout);
    return 0;
  }
  if (call.count) {
    if (!call.operands.empty()) badCall("--count nimmt nur ein Verzeichnis");
    PartRequest request = parsePartArgument(call.countDirectory);
    // parsePartArgument also accepts DIR:LINES and :LINES; here the total is what is asked for, so
    // neither form fits.
    if (request.lines || request.directory.empty()) badCall("--count nimmt ein Verzeichnis (VERZ)");
    Part part = checkPart(request);
    std::printf("%llu %llu\n", static_cast<unsigned long long>(part.lines),
                static_cast<unsigned long long>(part.usable.value_or(0)));
    return 0;
  }
  if (call.operands.size() < 2) badCall("ein Ausgabeverzeichnis und mindestens ein Teil noetig");
  MergeSetup setup;
  setup.outputDirectory = call.operands[0];
  // Operand 0 is the output directory, so parts start at 1. A malformed part throws here, before
  // the merge begins.
  for (std::size_t i = 1; i < call.operands.size(); ++i) {
    setup.parts.push_back(parsePartArgument(call.operands[i]));
  }
  setup.sort.program = msortBesideProgram();
  setup.sort.extra = call.sortOptions;
  MergeSummary summary = runMerge(setup, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Without the flush, progress lines would sit in the buffer whenever stdout is a pipe or a
    // file.
    std::fflush(stdout);
  });
  std::printf("Zehn Haeufigkeitsdateien in %s geschrieben.\n",
              setup.outputDirectory.string().c_str());
  return 0;
}

}  // namespace

int runProgram(int argc, char** argv) {
  // A closed standard output or error must not end the merge halfway.
  ::signal(SIGPIPE, SIG_IGN);
  installInterruptHandlers();
  // Carries the signal number out of the handler, so that endBySignal runs after all objects of
  // the call are destroyed.
  int signal = 0;
  try {
    Call call = parseCall(argc, argv);
    return runCall(call);
  } catch (const MergeError& e) {
    message(e.what());
    return static_cast<int>(e.status());
  } catch (const Interrupted& interrupted) {
    signal = interrupted.signal;
  } catch (const std::bad_alloc&) {
    message("Speicher reicht nicht aus");
    return static_cast<int>(Status::kInputOutput);
  }
  // The work files are gone with the unwinding; the signal ends the process.
  message("unterbrochen, nichts geschrieben");
  // Death by a signal skips the flush that stdio does at a normal exit.
  std::fflush(stdout);
  endBySignal(signal);
}

}  // namespace morvix::merge
