/*
 * Turns the argument list into a complete set of options and supplies the help and version texts.
 * parseOptions() walks the arguments once and hands each to the long or the short parser, which
 * moves the shared index on when it takes the next argument as a value. Until the walk ends, a
 * zero or an empty string stands for "not given"; only then do the machine and the environment
 * fill the gaps. A repeated option overwrites its earlier value, and bad input leaves as a
 * SortError through usageError().
 */
#include "msort/options.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "msort/failure.h"

#ifndef MSORT_VERSION
// A build that sets this must pass a quoted string, since versionText() appends it to a
// std::string.
#define MSORT_VERSION "0"
#endif

namespace morvix::msort {

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kGiB = kKiB * kKiB * kKiB;
constexpr unsigned kMaxThreads = 256;

// Never returns, and callers rely on that: parseBudget() dereferences its optional right after the
// check.
[[noreturn]] void usageError(const std::string& message) {
  throw SortError(kExitUsage, message + "\n'msort --help' zeigt die Aufrufform.");
}

// Checking for one to six digits first means std::stoul can't throw an exception of its own. 1000
// is lowered to 256, while 0 is refused, which keeps 0 free to mean "not given".
unsigned parseThreads(const std::string& text) {
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    usageError("ungueltige Zahl von Threads: '" + text + "'");
  }
  unsigned long n = std::stoul(text);
  if (n == 0) usageError("ungueltige Zahl von Threads: '" + text + "'");
  return static_cast<unsigned>(std::min<unsigned long>(n, kMaxThreads));
}

// "-S 1" means 1 KiB and comes back as 16 KiB. The result is never 0, so parseOptions() can't
// mistake it for a missing option.
uint64_t parseBudget(const std::string& text) {
  std::optional<uint64_t> size = parseSize(text, physicalMemory());
  if (!size) usageError("ungueltige Speichergroesse: '" + text + "'");
  return std::max(*size, kMinBudget);
}

// An empty TMPDIR counts as unset.
std::string defaultTempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Long options: "--name=value" or "--name value". Returns true when the
// argument at i was a long option (i then points at its last argument).
bool parseLong(const std::vector<std::string>& args, size_t& i, Options& options) {
  const std::string& arg = args[i];
  std::string name = arg.substr(2);
  std::optional<std::string> value;
  // Only the first '=' splits, so a directory name may contain more of them. An empty text after
  // it still counts as a value: "--parallel=" fails in parseThreads() and doesn't take the next
  // argument.
  if (size_t eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  auto needValue = [&]() -> std::string {
    if (value) return *value;
    if (i + 1 >= args.size()) usageError("Option '--" + name + "' braucht einen Wert");
    // Moving i makes the loop in parseOptions() skip the value. The next argument is taken even
    // when it starts with a dash.
    return args[++i];
  };
  auto noValue = [&]() {
    if (value) usageError("Option '--" + name + "' nimmt keinen Wert");
  };
  if (name == "reverse") {
    noValue();
    options.reverse = true;
  } else if (name == "buffer-size") {
    options.budget = parseBudget(needValue());
  } else if (name == "temporary-directory") {
    options.tempDir = needValue();
  } else if (name == "parallel") {
    options.threads = parseThreads(needValue());
  } else if (name == "help") {
    noValue();
    options.help = true;
  } else if (name == "version") {
    noValue();
    options.version = true;
  } else {
    usageError("unbekannte Option '" + arg + "'");
  }
  return true;
}

// Walks the letters of one argument until one takes a value, which ends the bundle. In "-rS1M", r
// sets reverse and S takes "1M"; in "-Sr", the r is the size and is refused.
void parseShort(const std::vector<std::string>& args, size_t& i, Options& options) {
  const std::string& arg = args[i];
  for (size_t k = 1; k < arg.size(); ++k) {
    char c = arg[k];
    if (c == 'r') {
      options.reverse = true;
      continue;
    }
    if (c != 'S' && c != 'T') usageError(std::string("unbekannte Option '-") + c + "'");
    std::string value;
    if (k + 1 < arg.size()) {
      value = arg.substr(k + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      usageError(std::string("Option '-") + c + "' braucht einen Wert");
    }
    if (c == 'S') {
      options.budget = parseBudget(value);
    } else {
      options.tempDir = value;
    }
    return;
  }
}

}  // namespace

std::optional<uint64_t> parseSize(const std::string& text, uint64_t physical) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Fifteen digits stay below 10^15, so std::stoull can't overflow.
  if (digits == 0 || digits > 15) return std::nullopt;
  uint64_t number = std::stoull(text.substr(0, digits));
  std::string suffix = text.substr(digits);
  uint64_t unit = 0;
  if (suffix.empty() || suffix == "K" || suffix == "k") {
    unit = kKiB;
  } else if (suffix == "b") {
    unit = 1;
  } else if (suffix == "M" || suffix == "m") {
    unit = kKiB * kKiB;
  } else if (suffix == "G" || suffix == "g") {
    unit = kGiB;
  } else if (suffix == "T" || suffix == "t") {
    unit = kGiB * kKiB;
  } else if (suffix == "%") {
    if (number == 0 || number > 100) return std::nullopt;
    // Dividing first keeps the product from overflowing, at the cost of a few bytes: 50% of 8 GiB
    // gives 4294967250, 46 less than half.
    return physical / 100 * number;
  } else {
    return std::nullopt;
  }
  // The division tests for overflow before the product is formed: 16777215T passes, 16777216T
  // doesn't.
  if (number == 0 || number > UINT64_MAX / unit) return std::nullopt;
  return number * unit;
}

// 16 GiB gives 4 GiB, 64 GiB gives the cap of 8 GiB, and 128 MiB gives the floor of 64 MiB.
uint64_t defaultBudget(uint64_t physical) {
  return std::clamp<uint64_t>(physical / 4, 64 * kKiB * kKiB, 8 * kGiB);
}

uint64_t physicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  // When the system can't tell, 4 GiB is assumed, which makes the default budget 1 GiB.
  if (pages <= 0 || pageSize <= 0) return 4 * kGiB;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// The affinity mask comes first because it may allow fewer CPUs than are online. The online count
// serves when that call fails, as it does where the kernel's mask is larger than cpu_set_t.
unsigned availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return std::min(static_cast<unsigned>(n), kMaxThreads);
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? std::min(static_cast<unsigned>(n), kMaxThreads) : 1;
}

Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  // Options starts with one thread, which would hide that --parallel is missing.
  options.threads = 0;  // 0 and budget 0: not given
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      if (i + 1 < args.size()) usageError("unerwartetes Argument '" + args[i + 1] + "'");
      break;
    }
    if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') {
      parseLong(args, i, options);
    } else if (arg.size() > 1 && arg[0] == '-') {
      parseShort(args, i, options);
    } else {
      // A lone "-" ends up here too.
      usageError("unerwartetes Argument '" + arg + "' (msort liest nur die Standardeingabe)");
    }
  }
  if (options.budget == 0) options.budget = defaultBudget(physicalMemory());
  if (options.threads == 0) options.threads = availableCpus();
  // An empty directory given with -T also gets the default.
  if (options.tempDir.empty()) options.tempDir = defaultTempDir();
  return options;
}

std::string helpText() {
  return "Aufruf: msort [OPTION]... <EINGABE >AUSGABE\n"
         "Sortiert die Zeilen der Standardeingabe byteweise aufsteigend in die\n"
         "Standardausgabe. Eine Zeile endet mit CR (ein LF direkt danach gehoert zum\n"
         "Zeilenende); jede Ausgabezeile endet mit CR LF.\n"
         "\n"
         "  -r, --reverse                  absteigend sortieren\n"
         "  -S, --buffer-size=GROESSE      Speicher fuer die Zeilen (Endungen b, K, M, G, T\n"
         "                                 oder % des Arbeitsspeichers; ohne Endung K)\n"
         "  -T, --temporary-directory=VERZ Verzeichnis fuer temporaere Dateien\n"
         "                                 (sonst $TMPDIR, sonst /tmp)\n"
         "      --parallel=N               N Threads (sonst alle verfuegbaren CPUs)\n"
         "      --help                     diese Hilfe\n"
         "      --version                  Version\n"
         "\n"
         "Exit-Status: 0 bei Erfolg; 2 falscher Aufruf, 5 Zugriff verweigert, 6 kein Platz\n"
         "mehr auf dem Geraet, 7 Speicher reicht nicht aus, 8 keine temporaere Datei,\n"
         "9 Lese- oder Schreibfehler.\n";
}

std::string versionText() { return std::string("msort (Morvix) ") + MSORT_VERSION + "\n"; }

}  // namespace morvix::msort
