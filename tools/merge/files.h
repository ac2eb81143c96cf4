// Buffered file access for the work files of a merge: a writer that reports
// every failed write (a full disk included) and a reader of lines as msort
// writes them. Both hold one block, so memory does not grow with the files.
#ifndef MORVIX_MERGE_FILES_H_
#define MORVIX_MERGE_FILES_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "results/cr_lines.h"

namespace morvix::merge {

class FileWriter {
 public:
  // Creates or empties the file (mode 0666 less the umask). Throws
  // MergeError(kInputOutput) on failure, as every member does.
  explicit FileWriter(const std::filesystem::path& path);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void write(std::string_view bytes);
  // Writes what waits and closes the file; a failing close is a failure too.
  void close();

 private:
  void flush();

  std::filesystem::path path_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// Lines as msort writes them: a line ends at a CR, and an LF right after
// the CR belongs to the line end.
class LineReader {
 public:
  explicit LineReader(const std::filesystem::path& path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line end, valid until the next call; false
  // at the end of the file.
  bool next(std::string_view& line);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  results::CrLines lines_;
};

// Whether the file holds an LF directly before a CR: a line that ends in LF.
// Throws MergeError(kInputOutput) when it cannot be read.
bool holdsLineEndingInLineFeed(const std::filesystem::path& path);

}  // namespace morvix::merge

#endif  // MORVIX_MERGE_FILES_H_
