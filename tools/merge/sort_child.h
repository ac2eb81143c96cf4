// msort as a child process: the msort installed beside morvix-merge sorts
// one file into another. No shell and no search path is involved: the
// program is named by its full path and gets its files as standard input
// and output.
#ifndef MORVIX_MERGE_SORT_CHILD_H_
#define MORVIX_MERGE_SORT_CHILD_H_

#include <filesystem>
#include <string>
#include <vector>

namespace morvix::merge {

// The msort beside the running program (the directory of /proc/self/exe).
// Throws MergeError(kSortFailed) when it is missing or cannot be run.
std::filesystem::path msortBesideProgram();

struct SortSetup {
  std::filesystem::path program;   // msort
  std::vector<std::string> extra;  // options passed through (-S, -T)
};

// Runs `msort [-r] EXTRA <input >output` and waits for it. Any end but
// status 0 throws MergeError(kSortFailed) naming `what`; an interrupt signal
// that arrives meanwhile is passed on to msort and throws Interrupted once
// msort has ended. The output file is created (or emptied) with mode 0666
// less the umask.
void runSort(const SortSetup& setup, bool descending, const std::filesystem::path& input,
             const std::filesystem::path& output, const std::string& what);

}  // namespace morvix::merge

#endif  // MORVIX_MERGE_SORT_CHILD_H_
