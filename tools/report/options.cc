/*
 * Turns the command line into an Options value and holds the default labels and the help and
 * version texts. parseOptions fills in the defaults first and then walks the arguments once, so a
 * repeated option overrides the earlier one. parseTop and parseLabels check their values on the
 * spot, and every complaint leaves through usageError as a UsageError, so a caller never sees
 * half-parsed options. Arguments repeated in a message go through inQuotes.
 */
#include "report/options.h"

#include <optional>

#include "report/display.h"

#ifndef MORVIX_REPORT_VERSION
// Used when the build does not define the version itself.
#define MORVIX_REPORT_VERSION "0"
#endif

namespace morvix::report {
namespace {

// Being noreturn, it lets the callers go on without an else or a return after a failed check.
[[noreturn]] void usageError(const std::string& message) {
  throw UsageError("morvix-report: " + message + "\n'morvix-report --help' zeigt die Aufrufform.");
}

// An argument echoed in a message: shown by the display rule, in ASCII, so
// that it cannot reach the terminal as a control sequence.
std::string inQuotes(const std::string& arg) { return "'" + shown(arg, false) + "'"; }

// Six digits at most are let through, so std::stoul can neither overflow nor meet a sign or a
// space. Anything else becomes 0 and fails the range test with the same message as a real 0. "007"
// is accepted as 7; "10001" is refused.
std::size_t parseTop(const std::string& text) {
  bool digits = !text.empty() && text.size() <= 6;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  std::size_t n = digits ? std::stoul(text) : 0;
  if (n < 1 || n > kMaxTop) {
    usageError("ungueltige Zahl fuer -n: " + inQuotes(text) + " (1 bis " + std::to_string(kMaxTop) +
               ")");
  }
  return n;
}

// Lets PieceReader find the control characters, since the display rule escapes them. The backslash
// is escaped as well but is no control character, so it is let through.
bool hasControl(const std::string& text) {
  Piece piece;
  PieceReader reader(text, true);
  while (reader.next(piece)) {
    if (piece.escape && piece.bytes[0] != '\\') return true;
  }
  return false;
}

// Splits at every comma, so "a,,c" gives three parts and a trailing comma adds an empty last one.
// A comma cannot be quoted, and a label therefore cannot contain one.
void parseLabels(const std::string& text, Labels& labels) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    std::size_t comma = text.find(',', at);
    parts.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // The count is checked before the first label is stored, since a missing comma would shift all
  // later labels to the wrong channel.
  if (parts.size() != labels.size()) {
    usageError("--labels braucht zehn durch Kommas getrennte Bezeichnungen, nicht " +
               std::to_string(parts.size()));
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (!isUtf8(parts[k]) || hasControl(parts[k])) {
      usageError("Bezeichnung " + std::to_string(k + 1) + " von --labels: " + inQuotes(parts[k]) +
                 " ist kein UTF-8-Text ohne Steuerzeichen");
    }
    // An empty part keeps what is there, which is the only way to keep defaults that contain
    // commas themselves, such as "Feld 5, erstes Wort".
    if (!parts[k].empty()) labels[k] = parts[k];
  }
}

}  // namespace

// The channel must be 1 to 10; it is not checked. The order matters: channel 5 is what follows the
// second word of field 5, and channel 6 is that second word.
std::string defaultLabel(int channel) {
  static const char* const kLabels[results::kChannels] = {
      "Feld 1",
      "Feld 2",
      "Feld 3",
      "Feld 5, erstes Wort",
      "Feld 5 nach dem zweiten Wort",
      "Feld 5, zweites Wort",
      "Feld 6",
      "Feld 7",
      "Feld 8",
      "Rest nach dem achten '|', ohne sein letztes Byte",
  };
  return kLabels[channel - 1];
}

// --help and --version only set a flag and parsing goes on, so a faulty argument after them is
// still an error.
Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  for (int k = 1; k <= results::kChannels; ++k) options.labels[k - 1] = defaultLabel(k);
  bool haveDirectory = false;
  // Shared by plain arguments and those after "--", so at most one directory is accepted whichever
  // way it is given.
  auto setDirectory = [&](const std::string& arg) {
    if (haveDirectory) usageError("mehr als ein Verzeichnis: " + inQuotes(arg));
    if (arg.empty()) usageError("leerer Verzeichnisname");
    options.directory = arg;
    haveDirectory = true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after "--" is a directory name, even if it begins with '-'.
    if (arg == "--") {
      for (++i; i < args.size(); ++i) setDirectory(args[i]);
      break;
    }
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      std::optional<std::string> value;
      // Only the first '=' separates, so "--html=a=b" names the file "a=b".
      if (std::size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      // Without '=' this takes the next argument and moves i past it, so the loop does not read it
      // again as an option. The argument is taken whatever it looks like, which lets "--html -"
      // mean standard output. An empty value is refused, because an empty name in Options stands
      // for "not asked for".
      auto needValue = [&]() -> std::string {
        if (!value) {
          if (i + 1 >= args.size()) usageError("Option '--" + name + "' braucht einen Wert");
          value = args[++i];
        }
        if (value->empty()) usageError("Option '--" + name + "' braucht einen Wert");
        return *value;
      };
      auto noValue = [&]() {
        if (value) usageError("Option '--" + name + "' nimmt keinen Wert");
      };
      if (name == "top") {
        options.top = parseTop(needValue());
      } else if (name == "labels") {
        parseLabels(needValue(), options.labels);
      } else if (name == "html") {
        options.htmlFile = needValue();
      } else if (name == "tsv") {
        options.tsvDirectory = needValue();
      } else if (name == "json") {
        options.jsonFile = needValue();
      } else if (name == "help") {
        noValue();
        options.help = true;
      } else if (name == "version") {
        noValue();
        options.version = true;
      } else {
        usageError("unbekannte Option " + inQuotes(arg));
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      if (arg[1] != 'n') usageError("unbekannte Option " + inQuotes(arg.substr(0, 2)));
      // "-n5" carries its number attached; "-n 5" takes it from the next argument.
      if (arg.size() > 2) {
        options.top = parseTop(arg.substr(2));
      } else if (i + 1 < args.size()) {
        options.top = parseTop(args[++i]);
      } else {
        usageError("Option '-n' braucht einen Wert");
      }
    } else {
      setDirectory(arg);
    }
  }
  // Also refuses "-" for both, which would run the two outputs together on standard output.
  if (!options.htmlFile.empty() && options.htmlFile == options.jsonFile) {
    usageError("--html und --json nennen dieselbe Datei " + inQuotes(options.htmlFile));
  }
  return options;
}

std::string helpText() {
  return "Aufruf: morvix-report [OPTION]... [VERZEICHNIS]\n"
         "Zeigt die Ergebnisse des letzten Morvix-Laufs im VERZEICHNIS (sonst im\n"
         "aktuellen): je Kanal die Zahl der verschiedenen Werte, die Zeilen mit Wert und\n"
         "die haeufigsten Werte mit Anzahl, Anteil und Balken. Die erste Zeile sagt, ob\n"
         "die Ergebnisse zu einem vollstaendigen Lauf gehoeren. Im Verzeichnis wird\n"
         "nichts veraendert.\n"
         "\n"
         "  -n, --top=N         die N haeufigsten Werte je Kanal (Vorgabe 10, hoechstens\n"
         "                      10000)\n"
         "      --labels=L1,...,L10\n"
         "                      Bezeichnungen der zehn Kanaele (eine leere laesst die\n"
         "                      Vorgabe), fuer ein Zugriffsprotokoll etwa\n"
         "                      host,ident,user,method,protocol,URL,status,bytes,referrer,agent\n"
         "      --html=DATEI    eine HTML-Seite mit Balkendiagrammen schreiben\n"
         "      --tsv=VERZ      je Kanal VERZ/morvix.Ks.tsv schreiben: Anzahl, Anteil, Wert\n"
         "                      fuer jede Zeile der Haeufigkeitsdatei\n"
         "      --json=DATEI    alle Kanaele als JSON schreiben\n"
         "      --help          diese Hilfe\n"
         "      --version       die Version\n"
         "DATEI \"-\" ist die Standardausgabe. Mit --html, --tsv oder --json entfaellt die\n"
         "Zusammenfassung; Warnungen gehen dann auf die Standardfehlerausgabe.\n"
         "\n"
         "Bytes eines Werts, die nicht druckbares ASCII oder gueltiges UTF-8 sind, stehen\n"
         "als \\xhh (\\t, \\n, \\r; ein Backslash als \\\\).\n"
         "\n"
         "Rueckgabewert: 0 Bericht eines vollstaendigen Laufs, 1 Bericht, aber der Lauf\n"
         "ist unvollstaendig, veraltet oder nicht nachweisbar, 2 Fehler (Aufruf, Lesen,\n"
         "Schreiben).\n";
}

std::string versionText() {
  return std::string("morvix-report (Morvix) ") + MORVIX_REPORT_VERSION + "\n";
}

}  // namespace morvix::report
