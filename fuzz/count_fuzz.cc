// Fuzzes the counting pass in chunks against the line-by-line pass: the
// input's first byte chooses the chunk size and the number of workers, the
// rest is the sorted value file (any bytes: equal and different lines, line
// ends of every kind, the end mark, over-long lines). Both passes must give
// the same count file, console, distinct count and run error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "basis/channels.h"
#include "basis/print.h"
#include "basis/run_error.h"
#include "frequency/chunked_count.h"
#include "frequency/counter.h"
#include "fuzz_check.h"
#include "platform/console.h"
#include "support/captured_console.h"

namespace morvix::fuzz {
namespace {

struct Outcome {
  std::string countFile;
  std::string console;
  float distinct = 0;
  std::optional<RunError> error;
};

std::string readAll(const char* name) {
  std::string bytes;
  if (std::FILE* f = std::fopen(name, "rb")) {
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
    std::fclose(f);
  }
  return bytes;
}

Outcome count(const ChunkedCountSettings& settings) {
  setChunkedCountSettings(settings);
  test::CapturedConsole console;
  platform::setConsole(&console);
  startConsole();
  Outcome outcome;
  try {
    openInput("morvix.msr", 3);
    openOutput("morvix.3", 19);
    outcome.distinct = countRuns(3, 19, 2);
  } catch (const RunError& error) {
    outcome.error = error;
  }
  closeAllChannels([](const RunError&) {});
  flushConsole();
  platform::setConsole(nullptr);
  outcome.countFile = readAll("morvix.3");
  outcome.console = console.bytes();
  return outcome;
}

}  // namespace
}  // namespace morvix::fuzz

namespace {

char gDirectory[] = "/tmp/morvix-count-fuzz-XXXXXX";

void removeDirectory() {
  ::unlink("morvix.msr");
  ::unlink("morvix.3");
  ::rmdir(gDirectory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A directory of its own for the two work files, gone at the end.
  if (!::mkdtemp(gDirectory) || ::chdir(gDirectory) != 0) std::abort();
  std::atexit(removeDirectory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvix;
  if (size == 0) return 0;
  std::size_t chunkBytes = 1 + data[0] % 64;
  int threads = 2 + data[0] / 64 % 2;
  std::string_view sorted(reinterpret_cast<const char*>(data + 1), size - 1);
  if (std::FILE* f = std::fopen("morvix.msr", "wb")) {
    std::fwrite(sorted.data(), 1, sorted.size(), f);
    std::fclose(f);
  } else {
    std::abort();
  }
  fuzz::Outcome lineByLine = fuzz::count(ChunkedCountSettings{0, 1, 1});
  fuzz::Outcome inChunks = fuzz::count(ChunkedCountSettings{1, chunkBytes, threads});
  if (inChunks.countFile != lineByLine.countFile) {
    fuzz::dump("line by line", lineByLine.countFile);
    fuzz::dump("in chunks", inChunks.countFile);
  }
  fuzz::check(inChunks.countFile == lineByLine.countFile, "the same count file");
  fuzz::check(inChunks.console == lineByLine.console, "the same console");
  fuzz::check(inChunks.distinct == lineByLine.distinct, "the same distinct count");
  fuzz::check(inChunks.error.has_value() == lineByLine.error.has_value(), "the same failure");
  if (lineByLine.error) {
    fuzz::check(inChunks.error->number == lineByLine.error->number &&
                    inChunks.error->location == lineByLine.error->location,
                "the same error at the same step");
  }
  return 0;
}
