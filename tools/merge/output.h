// The output directory of a merge. The work is done in a directory of its
// own inside it (".morvix-merge-XXXXXX"); the ten frequency files move into
// place only when all ten are complete, so a failed or interrupted merge
// leaves the output directory as it found it.
#ifndef MORVIX_MERGE_OUTPUT_H_
#define MORVIX_MERGE_OUTPUT_H_

#include <filesystem>
#include <string>

namespace morvix::merge {

class OutputDirectory {
 public:
  // Checks OUTDIR before anything is read: an existing directory, or a name
  // whose parent directory exists. Refused (kBadCall): a file that is not a
  // directory; a directory that holds a run log (morvix.log), whose
  // frequency files would then pass for its run's, a part's directory among
  // them; a frequency file name taken by something other than a file.
  explicit OutputDirectory(const std::filesystem::path& path);
  // Removes the work directory with what it holds, and OUTDIR too when this
  // merge made it and did not finish.
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;

  // Makes OUTDIR when missing, takes an exclusive lock on it (a second merge
  // into it, or a run of Morvix there, is refused meanwhile) and makes the
  // work directory.
  void open();
  // A file in the work directory.
  std::filesystem::path work(const std::string& name) const { return work_ / name; }
  // Moves morvix.1s to morvix.10s from the work directory into OUTDIR,
  // replacing the files of those names, and removes the work directory.
  void commit();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path work_;
  bool created_ = false;
  bool committed_ = false;
  int lockFd_ = -1;
};

}  // namespace morvix::merge

#endif  // MORVIX_MERGE_OUTPUT_H_
