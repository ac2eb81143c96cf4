#include "msort/msort.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "msort/failure.h"
#include "msort/io.h"
#include "msort/options.h"
#include "msort/process.h"
#include "msort/sorter.h"
#include "msort/tempfiles.h"

namespace morvix::msort {

namespace {

// Writes "msort: <message>" and a line end to standard error, without
// allocating: the message may be that memory ran out.
int fail(int status, const char* message) {
  static const char kPrefix[] = "msort: ";
  char line[4096];
  size_t length = std::strlen(message);
  const size_t room = sizeof(line) - sizeof(kPrefix);
  if (length > room) length = room;
  std::memcpy(line, kPrefix, sizeof(kPrefix) - 1);
  std::memcpy(line + sizeof(kPrefix) - 1, message, length);
  size_t n = sizeof(kPrefix) - 1 + length;
  line[n++] = '\n';
  for (const char* p = line; n > 0;) {
    ssize_t done = retryOnEintr([&] { return ::write(STDERR_FILENO, p, n); });
    if (done <= 0) break;
    p += done;
    n -= static_cast<size_t>(done);
  }
  return status;
}

constexpr char kNoMemory[] = "Speicher reicht nicht aus (-S kleiner waehlen)";

// The help or version text on standard output.
int writeText(const std::string& text) {
  try {
    writeAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size(), "Ausgabe");
  } catch (const SortError& e) {
    return fail(e.status(), e.what());
  }
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) {
    int error = errno;
    return fail(writeFailureStatus(error),
                ("Schreibfehler (Ausgabe): " + errnoText(error)).c_str());
  }
  return 0;
}

}  // namespace

int runMsort(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor would be
  // the number of the next file, and a temporary file could become the
  // output.
  if (!openStandardDescriptors()) {
    int error = errno;
    return fail(kExitReadWrite, ("/dev/null nicht verfuegbar: " + errnoText(error)).c_str());
  }
  try {
    Options options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help || options.version) {
      return writeText(options.help ? helpText() : versionText());
    }
    fitToAddressSpace(options);
    installSignalCleanup();
    TempFiles temps(options.tempDir);
    Sorter sorter(options, temps);
    sorter.run(STDIN_FILENO, STDOUT_FILENO);
    return 0;
  } catch (const SortError& e) {
    return fail(e.status(), e.what());
  } catch (const std::bad_alloc&) {
    return fail(kExitNoMemory, kNoMemory);
  } catch (const std::length_error&) {
    return fail(kExitNoMemory, kNoMemory);
  } catch (const std::system_error& e) {
    const int code = e.code().value();
    return fail(code == ENOMEM || code == EAGAIN ? kExitNoMemory : kExitReadWrite,
                (std::string("Systemfehler: ") + e.what()).c_str());
  }
}

}  // namespace morvix::msort
