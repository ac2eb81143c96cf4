/*
 * Turns a part argument into a Part with its directory, its line count and whether it has values.
 * parsePartArgument splits the text; inspectPart then answers a bare line count itself and hands a
 * directory to inspectDirectory, which locks it, checks its run log and, unless the lines were
 * given, has countRunLogs count them. The locks go into the caller's vector and must stay there as
 * long as the part's files are read. A part that does not fit is refused with a MergeError that
 * names it.
 */
#include "merge/part.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "merge/failure.h"
#include "merge/log_count.h"
#include "results/run_log.h"

namespace morvix::merge {
namespace {

namespace fs = std::filesystem;

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

[[noreturn]] void refuse(const std::string& label, const std::string& reason) {
  throw MergeError(Status::kRefusedPart, "Teil " + label + ": " + reason);
}

std::unique_ptr<DirectoryLock> lockShared(const std::string& label, const fs::path& directory) {
  int fd;
  do {
    fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) refuse(label, errnoText(errno));
  int r;
  do {
    // Shared, so several merges can read one part at once, while it conflicts with an exclusive
    // lock such as OutputDirectory::open takes. LOCK_NB reports the conflict instead of waiting
    // for the other program.
    r = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) refuse(label, "in diesem Verzeichnis laeuft gerade Morvix");
    // A file system without locks: the part is read all the same.
    return nullptr;
  }
  return std::make_unique<DirectoryLock>(fd);
}

// The stamp as seconds; refused when it cannot be read, since the checks
// that need it cannot be made then.
std::time_t stampTime(const std::string& label, const std::string& stamp) {
  std::optional<std::time_t> t = results::parseStamp(stamp);
  if (!t) refuse(label, "der Zeitstempel '" + stamp + "' im Laufprotokoll ist nicht lesbar");
  return *t;
}

// The file list must be the one of the last run: the listing writes it just
// before the Start record. The stamps are rounded to the second, so a file
// written before a record shows at most the record's second.
void checkFileList(const std::string& label, const fs::path& directory, std::time_t start,
                   const std::string& startStamp) {
  struct stat st;
  fs::path list = directory / "morvix.tmp";
  if (::stat(list.c_str(), &st) != 0) {
    refuse(label, "die Dateiliste morvix.tmp des Laufs fehlt (" + errnoText(errno) + ")");
  }
  if (st.st_mtim.tv_sec > start) {
    refuse(label, "die Dateiliste morvix.tmp ist juenger als der letzte Lauf (Start " + startStamp +
                      "); sie nennt nicht mehr dessen Logs");
  }
}

Part inspectDirectory(const PartRequest& request,
                      std::vector<std::unique_ptr<DirectoryLock>>& locks) {
  const std::string& label = request.argument;
  std::error_code error;
  fs::path directory = fs::absolute(request.directory, error);
  if (error) refuse(label, errnoText(error.value()));
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0) refuse(label, errnoText(errno));
  if (!S_ISDIR(st.st_mode)) refuse(label, "ist kein Verzeichnis");
  // Locked before the run log is read, so that no run starts between the check and the reading of
  // the files. The entry is null where the directory could not be locked.
  locks.push_back(lockShared(label, directory));

  results::RunCheck check;
  try {
    check = results::checkRun(directory);
  } catch (const fs::filesystem_error& e) {
    refuse(label,
           "das Laufprotokoll morvix.log ist nicht lesbar (" + errnoText(e.code().value()) + ")");
  }
  Part part;
  part.label = label;
  part.directory = directory;

  if (check.state == results::RunState::kIncomplete) {
    if (request.lines) {
      refuse(label, check.describe() +
                        " Ergab er keinen Wert, ist der Teil mit seinen Logs anzugeben (DIR) "
                        "oder als :ZEILEN.");
    }
    // Taken only when the logs show that nothing was to count.
    std::time_t start = stampTime(label, check.lastRun.startStamp);
    checkFileList(label, directory, start, check.lastRun.startStamp);
    LogCount count;
    try {
      // The change times of the logs do not matter here: the part is taken only if the logs yield
      // no values as they stand now.
      count = countRunLogs(directory, [](const ListedLog&) {});
    } catch (const MergeError& e) {
      // countRunLogs does not know the part's label, so it is put in front here; the status stays
      // the same.
      throw MergeError(e.status(), "Teil " + label + ": " + e.what());
    }
    if (count.usableLines > 0) {
      refuse(label, check.describe() + " Seine Logs enthalten " +
                        std::to_string(count.usableLines) + " verwertbare Zeilen.");
    }
    part.lines = count.lines;
    part.usable = 0;
    part.hasValues = false;
    return part;
  }
  if (check.state != results::RunState::kComplete) refuse(label, check.describe());

  // With a given count neither the file list nor the logs are read. usable is not set on this
  // path, so checkSums in merge.cc can hold the sums only against each other and the given count.
  if (request.lines) {
    part.lines = *request.lines;
    return part;
  }
  std::time_t start = stampTime(label, check.lastRun.startStamp);
  std::time_t end = stampTime(label, check.lastRun.endStamp);
  checkFileList(label, directory, start, check.lastRun.startStamp);
  LogCount count;
  try {
    count = countRunLogs(directory, [&](const ListedLog& log) {
      if (log.modified.tv_sec > end) {
        throw MergeError(Status::kRefusedPart,
                         "das Log " + log.name + " wurde nach dem Lauf (End " +
                             check.lastRun.endStamp +
                             ") geaendert; seine Zeilen lassen sich nicht mehr so zaehlen, "
                             "wie der Lauf sie zaehlte. Morvix dort neu laufen lassen.");
      }
    });
  } catch (const MergeError& e) {
    throw MergeError(e.status(), "Teil " + label + ": " + e.what());
  }
  part.lines = count.lines;
  part.usable = count.usableLines;
  return part;
}

}  // namespace

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

PartRequest parsePartArgument(std::string_view argument) {
  PartRequest request;
  request.argument = std::string(argument);
  if (argument.empty()) throw MergeError(Status::kBadCall, "leerer Teil ''");
  // The last colon decides, so a directory name may hold colons: "a:b:120" is directory "a:b" with
  // 120 lines, and "a:b" is a directory alone. ":120" leaves the directory empty, which
  // inspectPart takes as a part without values.
  std::size_t colon = argument.rfind(':');
  std::string_view directory = argument;
  if (colon != std::string_view::npos && allDigits(argument.substr(colon + 1))) {
    std::string_view digits = argument.substr(colon + 1);
    std::uint64_t lines = 0;
    for (char c : digits) {
      std::uint64_t next = lines * 10 + static_cast<std::uint64_t>(c - '0');
      // A wrapped product no longer divides back: for 18446744073709551616, lines is
      // 1844674407370955161 before the last digit, next wraps to 0, and 0 / 10 differs from lines.
      if (next / 10 != lines) {
        throw MergeError(Status::kBadCall, "Teil " + request.argument + ": Zeilenzahl zu gross");
      }
      lines = next;
    }
    request.lines = lines;
    directory = argument.substr(0, colon);
  } else if (colon + 1 == argument.size()) {
    // A plain "DIR" does not come here: without a colon, npos + 1 wraps to 0, which cannot equal
    // the size because empty text was refused above.
    throw MergeError(Status::kBadCall,
                     "Teil " + request.argument + ": nach ':' fehlt die Zeilenzahl");
  }
  request.directory = std::string(directory);
  return request;
}

Part inspectPart(const PartRequest& request, std::vector<std::unique_ptr<DirectoryLock>>& locks) {
  if (request.directory.empty()) {
    Part part;
    part.label = request.argument;
    // parsePartArgument leaves the directory empty only together with a count; the 0 covers a
    // request built in another way.
    part.lines = request.lines.value_or(0);
    part.usable = 0;
    part.hasValues = false;
    return part;
  }
  return inspectDirectory(request, locks);
}

}  // namespace morvix::merge
