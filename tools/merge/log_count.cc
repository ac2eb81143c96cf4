/*
 * Counts the lines and the usable lines of the logs that a directory's morvix.tmp names.
 * countRunLogs moves the process into that directory, readFileList loads the names, sortNameTable
 * orders them, and each log is then read and cut line by line. Run errors of the reader leave as
 * MergeErrors through raiseForRunError. The working directory is state of the whole process, so
 * two counts must not run at the same time.
 */
#include "merge/log_count.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "basis/channels.h"
#include "basis/failure.h"
#include "basis/run_error.h"
#include "basis/system_errors.h"
#include "merge/failure.h"
#include "merge/interrupt.h"
#include "platform/names.h"
#include "records/cutter.h"
#include "run/log_list.h"

namespace morvix::merge {
namespace {

constexpr const char* kFileList = "morvix.tmp";
constexpr int kListChannel = 1;
constexpr int kLogChannel = 2;
constexpr std::uint64_t kCheckEvery = 1 << 16;

// The working directory of the caller, back in force when this ends.
class WorkingDirectoryGuard {
 public:
  // Kept as a descriptor rather than a path, so fchdir finds the directory again even if it is
  // renamed meanwhile.
  WorkingDirectoryGuard() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) raiseSystemError(Status::kInputOutput, "das Arbeitsverzeichnis", errno);
  }
  ~WorkingDirectoryGuard() {
    if (::fchdir(fd_) != 0) {
      // Every later path is absolute; nothing depends on the old directory.
    }
    ::close(fd_);
  }
  WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
  WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

 private:
  int fd_;
};

// Status of a run error met while counting: what the part holds, or a
// failure of the system.
Status statusOfRunError(ErrorNumber number) {
  switch (number) {
    case kIllegalFunctionCall:  // a line beyond 32,767 bytes
    case kIndexOutOfRange:      // too many names
    case kBadNameOrChannel:     // an empty name
    case kFileNotFound:
    case kInputPastEnd:
    case kBadFileName:
    case kPathNotFound: return Status::kRefusedPart;
    default: return Status::kInputOutput;
  }
}

// The channels are closed first because the list and the logs use fixed channel numbers, which the
// next count opens again. Errors of that closing are dropped, so the first failure is the one
// reported.
[[noreturn]] void raiseForRunError(const RunError& failure, const std::string& where) {
  closeAllChannels([](const RunError&) {});
  throw MergeError(statusOfRunError(failure.number),
                   where + ": " + asciiOfReportText(errorText(failure.number)) + " (Fehler " +
                       std::to_string(failure.number) + ")");
}

std::vector<Text> readFileList() {
  std::vector<Text> names;
  try {
    openInput(kFileList, kListChannel);
    Text line;
    while (!atEnd(kListChannel)) {
      readLine(kListChannel, line);
      names.push_back(line);
    }
    closeChannel(kListChannel);
  } catch (const RunError& failure) {
    raiseForRunError(failure, "Dateiliste morvix.tmp");
  }
  if (names.size() > static_cast<std::size_t>(kLargestNameTable)) {
    throw MergeError(Status::kRefusedPart,
                     "Dateiliste morvix.tmp: mehr als 16383 Namen, mehr als ein Lauf liest");
  }
  return names;
}

}  // namespace

std::string asciiOfReportText(std::string_view text) {
  // The German letters of code page 437 and their ASCII spellings.
  static constexpr std::pair<unsigned char, const char*> kLetters[] = {
      {0x84, "ae"}, {0x94, "oe"}, {0x81, "ue"}, {0x8E, "Ae"},
      {0x99, "Oe"}, {0x9A, "Ue"}, {0xE1, "ss"},
  };
  std::string out;
  for (char c : text) {
    const char* spelled = nullptr;
    for (const auto& [byte, ascii] : kLetters) {
      // Where char is signed, byte 0x81 is -127 and would never equal the table's 129 without the
      // cast.
      if (static_cast<unsigned char>(c) == byte) spelled = ascii;
    }
    if (spelled) {
      out += spelled;
    } else {
      out += c;
    }
  }
  return out;
}

LogCount countRunLogs(const std::filesystem::path& directory,
                      const std::function<void(const ListedLog&)>& beforeRead) {
  // Made before chdir, so it holds the caller's directory and goes back to it on return or throw.
  // inspectDirectory resolves the next part's relative path against that directory.
  WorkingDirectoryGuard guard;
  if (::chdir(directory.c_str()) != 0) {
    raiseSystemError(Status::kRefusedPart, directory.string(), errno);
  }
  // The run's own steps: the list in the order the listing wrote it, then
  // put in ascending byte order by the run's sort.
  std::vector<Text> names = readFileList();
  NameTable table(names.size() + 1);
  for (std::size_t i = 0; i < names.size(); ++i) table[i + 1] = std::move(names[i]);
  // The names sit at 1 to n; slot 0 holds none. The count goes in as a float, which is exact for
  // whole numbers up to 16,777,216, far above the limit in readFileList.
  sortNameTable(static_cast<float>(table.size() - 1), table);

  LogCount count;
  count.logs = table.size() - 1;
  Text spill;
  for (std::size_t i = 1; i < table.size(); ++i) {
    const Text& name = table[i];
    try {
      platform::ResolvedName resolved = platform::resolveName(name);
      if (resolved.problem != platform::NameProblem::kNone) {
        // Raised as a run error so that a refused name takes the same way as a failed open: the
        // catch below makes it a MergeError that names the log.
        raiseRunError(errorNumberOfName(resolved.problem));
      }
      struct stat st;
      if (::stat(resolved.path.c_str(), &st) != 0) raiseRunError(kFileNotFound);
      beforeRead(ListedLog{name, resolved.path, st.st_mtim});
      openInput(name, kLogChannel);
      std::uint64_t sinceCheck = 0;
      while (!atEnd(kLogChannel)) {
        std::string_view line = readLineView(kLogChannel, spill);
        ++count.lines;
        if (cutRecord(line)) ++count.usableLines;
        if (++sinceCheck == kCheckEvery) {
          sinceCheck = 0;
          checkInterrupt();
        }
      }
      closeChannel(kLogChannel);
    } catch (const RunError& failure) {
      raiseForRunError(failure, "Log " + name);
    } catch (...) {
      // Exceptions from beforeRead and checkInterrupt come through here and keep their type; only
      // the channels need closing.
      closeAllChannels([](const RunError&) {});
      throw;
    }
  }
  return count;
}

}  // namespace morvix::merge
