/*
 * Prepares, guards and cleans up the directory that receives the merged files. The constructor
 * checks the path and changes nothing on disk, open() creates what is missing and takes the lock,
 * and commit() renames the finished files into place. created_, committed_, work_ and lockFd_
 * record how far this got, so the destructor can also clean up after an open() that threw halfway.
 */
#include "merge/output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "merge/failure.h"
#include "results/run_log.h"

namespace morvix::merge {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void badOutput(const fs::path& path, const std::string& reason) {
  throw MergeError(Status::kBadCall, "Ausgabeverzeichnis " + path.string() + ": " + reason);
}

}  // namespace

OutputDirectory::OutputDirectory(const fs::path& path) {
  std::error_code error;
  path_ = fs::absolute(path, error);
  if (error) badOutput(path, errnoText(error.value()));
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) badOutput(path, errnoText(errno));
    struct stat parent;
    if (::stat(path_.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
      badOutput(path, "weder vorhanden noch anzulegen (das Verzeichnis darueber fehlt)");
    }
    return;
  }
  if (!S_ISDIR(st.st_mode)) badOutput(path, "ist kein Verzeichnis");
  if (::lstat((path_ / "morvix.log").c_str(), &st) == 0) {
    badOutput(path,
              "haelt ein Laufprotokoll (morvix.log); seine Haeufigkeitsdateien gehoeren zu "
              "dessen Lauf. Ein leeres oder neues Verzeichnis waehlen.");
  }
  for (int k = 1; k <= results::kChannels; ++k) {
    fs::path file = path_ / results::frequencyFileName(k);
    if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      badOutput(path, results::frequencyFileName(k) + " ist keine gewoehnliche Datei");
    }
  }
}

OutputDirectory::~OutputDirectory() {
  if (!work_.empty()) {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }
  // rmdir removes only an empty directory, so the work directory has to go first, and files that
  // others put there stay.
  if (created_ && !committed_) ::rmdir(path_.c_str());
  if (lockFd_ >= 0) ::close(lockFd_);
}

void OutputDirectory::open() {
  if (::mkdir(path_.c_str(), 0777) == 0) {
    created_ = true;
  } else if (errno != EEXIST) {
    raiseSystemError(Status::kInputOutput, "Ausgabeverzeichnis " + path_.string(), errno);
  }
  lockFd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lockFd_ < 0) {
    raiseSystemError(Status::kInputOutput, "Ausgabeverzeichnis " + path_.string(), errno);
  }
  // Only a lock held elsewhere refuses the merge; when flock fails for another reason, the work
  // goes on without a lock.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    throw MergeError(Status::kBadCall, "Ausgabeverzeichnis " + path_.string() +
                                           ": ein anderes Programm arbeitet gerade darin");
  }
  std::string pattern = (path_ / ".morvix-merge-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so it needs a writable copy that ends in a zero
  // byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) {
    raiseSystemError(Status::kInputOutput, "Arbeitsverzeichnis in " + path_.string(), errno);
  }
  work_ = name.data();
}

void OutputDirectory::commit() {
  for (int k = 1; k <= results::kChannels; ++k) {
    std::string name = results::frequencyFileName(k);
    // The work directory lies inside OUTDIR, so this renames within one file system and copies no
    // data.
    if (::rename(work(name).c_str(), (path_ / name).c_str()) != 0) {
      raiseSystemError(Status::kInputOutput, "Umbenennen nach " + (path_ / name).string(), errno);
    }
  }
  committed_ = true;
  std::error_code ignored;
  fs::remove_all(work_, ignored);
  // Empty tells the destructor that no work directory is left; work() must not be used after this.
  work_.clear();
}

}  // namespace morvix::merge
