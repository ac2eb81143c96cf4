// Times the counting pass alone on sorted value files, line by line or in
// chunks on several threads, for choosing when the chunked pass takes a file
// (docs/performance.md). Writes the count lines to DIR/count.out.
//
//   count-pass [--threads N] [--chunk BYTES] [--runs N] DIR FILE...
//
// --threads 1 is the line-by-line pass; the default is the machine's choice.
// Prints per file: its size, the median wall time of the runs, in ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "basis/channels.h"
#include "basis/run_error.h"
#include "frequency/chunked_count.h"
#include "frequency/counter.h"

int main(int argc, char** argv) {
  using namespace morvix;
  ChunkedCountSettings settings = chunkedCountSettings();
  settings.smallestFile = 1;
  int runs = 5;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    std::string option = argv[i];
    long long value = std::atoll(argv[i + 1]);
    if (option == "--threads") {
      settings.threads = static_cast<int>(value);
    } else if (option == "--chunk") {
      settings.chunkBytes = static_cast<std::size_t>(value);
    } else if (option == "--runs") {
      runs = static_cast<int>(value);
    } else {
      std::fprintf(stderr, "count-pass: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (argc - i < 2) {
    std::fprintf(stderr,
                 "usage: count-pass [--threads N] [--chunk BYTES] [--runs N] DIR FILE...\n");
    return 2;
  }
  std::filesystem::current_path(argv[i++]);
  setChunkedCountSettings(settings);
  for (; i < argc; ++i) {
    std::vector<double> times;
    float distinct = 0;
    for (int r = 0; r < runs; ++r) {
      try {
        openInput(argv[i], 1);
        openOutput("count.out", 19);
        auto start = std::chrono::steady_clock::now();
        distinct = countRuns(1, 19, 8);
        closeChannel(1);
        closeChannel(19);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
      } catch (const RunError& e) {
        std::fprintf(stderr, "count-pass: run error %d\n", static_cast<int>(e.number));
        return 1;
      }
    }
    std::sort(times.begin(), times.end());
    std::printf("%s\t%ju bytes\t%.0f distinct\t%.2f ms\n", argv[i],
                static_cast<std::uintmax_t>(std::filesystem::file_size(argv[i])), distinct,
                times[times.size() / 2]);
  }
  return 0;
}
