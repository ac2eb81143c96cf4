#include "msort/msort.h"

#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "msort/failure.h"
#include "msort/options.h"
#include "msort/sorter.h"
#include "msort/tempfiles.h"

namespace morvix::msort {

namespace {

constexpr int kFailure = 2;

void writeText(int fd, const std::string& text) {
  const char* p = text.data();
  size_t n = text.size();
  while (n > 0) {
    ssize_t done = ::write(fd, p, n);
    if (done <= 0) return;
    p += done;
    n -= static_cast<size_t>(done);
  }
}

int fail(const std::string& message) {
  writeText(STDERR_FILENO, "msort: " + message + "\n");
  return kFailure;
}

}  // namespace

int runMsort(int argc, char** argv) {
  try {
    Options options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help || options.version) {
      std::string text = options.help ? helpText() : versionText();
      if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
          ::close(STDOUT_FILENO) != 0) {
        return fail("Schreibfehler (Ausgabe)");
      }
      return 0;
    }
    installSignalCleanup();
    TempFiles temps(options.tempDir);
    Sorter sorter(options, temps);
    sorter.run(STDIN_FILENO, STDOUT_FILENO);
    return 0;
  } catch (const SortError& e) {
    return fail(e.what());
  } catch (const std::bad_alloc&) {
    return fail("Speicher reicht nicht aus (-S kleiner waehlen)");
  } catch (const std::system_error& e) {
    return fail(std::string("Systemfehler: ") + e.what());
  }
}

}  // namespace morvix::msort
