// Fuzzes the sort of msort in process: the first byte chooses the order, the
// memory budget (the smallest one makes the sort spill runs to temporary
// files and merge them), the threads and whether the input is a pipe or a
// file; the rest is the input. The output must equal a plain reference sort.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "msort/failure.h"
#include "msort/options.h"
#include "msort/sorter.h"
#include "msort/tempfiles.h"
#include "support/line_sort.h"

namespace morvix::fuzz {
namespace {

void writeAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    check(n > 0, "writing the input");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The input as a descriptor at its start: a memory file or the read end of a
// pipe that holds all of it (inputs stay below the pipe's capacity).
int inputDescriptor(std::string_view bytes, bool pipe) {
  if (pipe && bytes.size() < 60000) {
    int ends[2];
    check(::pipe(ends) == 0, "pipe");
    writeAllTo(ends[1], bytes);
    ::close(ends[1]);
    return ends[0];
  }
  int fd = ::memfd_create("msort-in", MFD_CLOEXEC);
  check(fd >= 0, "memfd_create");
  writeAllTo(fd, bytes);
  check(::lseek(fd, 0, SEEK_SET) == 0, "lseek");
  return fd;
}

std::string readBack(int fd) {
  std::string out;
  char buffer[65536];
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    check(n >= 0, "reading the output");
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

std::string gTempDir;

void sortOnce(std::uint8_t flags, std::string_view input) {
  bool reverse = (flags & 1) != 0;
  std::vector<std::string> args;
  if (reverse) args.push_back("-r");
  args.push_back((flags & 2) != 0 ? "-S16K" : "-S1M");
  args.push_back("--parallel=" + std::to_string(1 + ((flags >> 2) & 3)));
  args.push_back("-T");
  args.push_back(gTempDir);
  msort::Options options = msort::parseOptions(args);

  int in = inputDescriptor(input, (flags & 16) != 0);
  int out = ::memfd_create("msort-out", MFD_CLOEXEC);
  check(out >= 0, "memfd_create");
  try {
    msort::TempFiles temps(options.tempDir);
    msort::Sorter sorter(options, temps);
    sorter.run(in, ::dup(out));
  } catch (const msort::SortError& e) {
    std::fprintf(stderr, "msort failed: %s\n", e.what());
    check(false, "msort fails on a plain input");
  }
  ::close(in);
  std::string got = readBack(out);
  ::close(out);
  std::string want = test::referenceSort(input, reverse);
  if (got != want) {
    std::fprintf(stderr, "flags 0x%02X\n", flags);
    dump("input", input);
    dump("output", got);
    dump("reference", want);
    check(false, "msort output differs from the reference sort");
  }
}

}  // namespace
}  // namespace morvix::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  morvix::fuzz::gTempDir = tmp && *tmp ? tmp : "/tmp";
  morvix::msort::installSignalCleanup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  morvix::fuzz::sortOnce(data[0],
                         std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
