// Output files that appear whole or not at all: written under a temporary
// name beside the target and renamed over it when complete, so a reader
// never sees half a file and a failed write leaves the old one.
#ifndef MORVIX_REPORT_OUTPUT_H_
#define MORVIX_REPORT_OUTPUT_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace morvix::report {

// An output that could not be written; the message is German and names it.
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(const std::string& message) : std::runtime_error(message) {}
};

class OutputFile {
 public:
  // "-" is standard output, written as it comes; any other path is created
  // as "<path>.tmp<pid>-<n>" (mode 0666 less the umask) and becomes `path` at
  // commit(). Throws OutputError.
  explicit OutputFile(const std::string& path);
  ~OutputFile();  // removes the temporary file when not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view bytes);  // buffered
  void commit();                       // flushes, closes, renames; throws OutputError

 private:
  void flush();
  [[noreturn]] void fail(const char* what, int error);

  std::string path_, temporary_;
  int fd_ = -1;
  bool standardOutput_ = false;
  std::string buffer_;
};

// The whole of `bytes` as the file `path` (or standard output for "-").
void writeOutput(const std::string& path, std::string_view bytes);

}  // namespace morvix::report

#endif  // MORVIX_REPORT_OUTPUT_H_
