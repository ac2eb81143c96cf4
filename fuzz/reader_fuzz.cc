// Fuzzes the line reader of the input channels and the record cutter: the
// input is the content of a log file, read with atEnd/readLine to its end,
// every line cut with cutRecord. Lines and values are compared with a plain
// model of the reading and cutting rules, and checked for their invariants.
// Then the whole reading of the log is done twice, line by line and on
// threads in chunks (records/log_reading.h), the ten value files and the
// console kept in memory: both must give the same bytes and the same error.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/channels.h"
#include "basis/failure.h"
#include "basis/print.h"
#include "basis/run_error.h"
#include "basis/text.h"
#include "fuzz_check.h"
#include "platform/console.h"
#include "platform/files.h"
#include "records/cutter.h"
#include "records/log_reading.h"
#include "support/captured_console.h"

namespace morvix::fuzz {
namespace {

constexpr int kChannel = 31;
constexpr int kHandle = 7;

constexpr int kFirstOutput = 100;

// One read-only file in memory, handed out in short reads of `chunk` bytes
// so that lines and line ends straddle the reader's buffer in every way;
// every other name opened for writing is a file in memory too.
class MemoryFile final : public platform::FileService {
 public:
  MemoryFile(std::string_view data, std::size_t chunk) : data_(data), chunk_(chunk) {}

  platform::SysResult open(const std::string& path, platform::OpenMode mode) override {
    if (mode != platform::OpenMode::kRead) {
      if (mode != platform::OpenMode::kWrite) return {0, EACCES};
      outputs_.push_back(path);
      written_.emplace_back();
      return {kFirstOutput + static_cast<std::int64_t>(outputs_.size()) - 1, 0};
    }
    offset_ = 0;
    return {kHandle, 0};
  }
  platform::SysResult read(int handle, void* buffer, std::size_t count) override {
    if (handle != kHandle) return {0, EBADF};
    std::size_t n = std::min({count, chunk_, data_.size() - offset_});
    std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    return {static_cast<std::int64_t>(n), 0};
  }
  platform::SysResult write(int handle, const void* buffer, std::size_t count) override {
    std::string* file = output(handle);
    if (!file) return {0, EBADF};
    file->append(static_cast<const char*>(buffer), count);
    return {static_cast<std::int64_t>(count), 0};
  }
  platform::SysResult readAt(int, void*, std::size_t, std::int64_t) override { return {0, EBADF}; }
  // Positional, in short reads as well; the data stay as they are, so any
  // thread may read them.
  platform::SysResult readAhead(int handle, void* buffer, std::size_t count,
                                std::int64_t offset) override {
    if (handle != kHandle) return {0, EBADF};
    std::size_t at = std::min(static_cast<std::size_t>(offset), data_.size());
    std::size_t n = std::min({count, chunk_, data_.size() - at});
    std::memcpy(buffer, data_.data() + at, n);
    return {static_cast<std::int64_t>(n), 0};
  }
  platform::SysResult seek(int, std::int64_t) override { return {0, EBADF}; }
  platform::SysResult size(int) override { return {static_cast<std::int64_t>(data_.size()), 0}; }
  platform::SysResult truncate(int handle, std::int64_t) override {
    std::string* file = output(handle);
    if (!file) return {0, EBADF};
    file->clear();
    return {0, 0};
  }
  platform::SysResult close(int) override { return {0, 0}; }
  platform::SysResult remove(const std::string&) override { return {0, EACCES}; }
  bool mayWrite(const std::string&) override { return false; }
  bool isDirectory(const std::string&) override { return false; }

  // What was written under each name opened for writing, in the order opened.
  const std::vector<std::string>& written() const { return written_; }
  void forgetOutputs() {
    outputs_.clear();
    written_.clear();
  }

 private:
  std::string* output(int handle) {
    std::size_t i = static_cast<std::size_t>(handle - kFirstOutput);
    return handle >= kFirstOutput && i < written_.size() ? &written_[i] : nullptr;
  }

  std::string_view data_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
  std::vector<std::string> outputs_;
  std::vector<std::string> written_;
};

// The lines of a file as the reading rules give them: data end at the first
// end mark (26); CR ends a line and takes an LF right behind it along; LF is
// a byte of the line, and so is a CR right after LF bytes; byte 0 is dropped.
struct ModelLines {
  std::vector<std::string> lines;
  bool tooLong = false;  // the line after the last one exceeds 32,767 bytes
};

ModelLines modelLines(std::string_view data) {
  data = data.substr(0, std::min(data.find('\x1A'), data.size()));
  ModelLines model;
  std::size_t i = 0;
  while (i < data.size()) {
    std::string line;
    bool afterLineFeed = false;
    while (i < data.size()) {
      char b = data[i++];
      if (b == '\0') {
        afterLineFeed = false;
      } else if (b == '\r' && !afterLineFeed) {
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      } else {
        line.push_back(b);
        afterLineFeed = b == '\n';
      }
    }
    if (line.size() > static_cast<std::size_t>(kMaxTextLength)) {
      model.tooLong = true;
      break;
    }
    model.lines.push_back(std::move(line));
  }
  return model;
}

std::string trimmed(std::string_view t) {
  std::size_t b = t.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  std::size_t e = t.find_last_not_of(' ');
  return std::string(t.substr(b, e - b + 1));
}

std::string from(std::string_view t, std::size_t i) {
  return i >= t.size() ? std::string{} : std::string(t.substr(i));
}

// The cutting rules, spelled out with copies: fields 1 to 5 closed by '|',
// field 5 split at blanks into values 4, 6 and 5, fields 6 to 8 closed by
// '|' or the end, and the trimmed tail less its last byte.
std::optional<std::vector<std::string>> modelCut(std::string_view line) {
  std::string work = from(line, 20);
  std::vector<std::string> values(10);
  std::string field5;
  for (int k = 0; k < 5; ++k) {
    std::size_t p = work.find('|');
    if (p == std::string::npos) return std::nullopt;
    std::string field = work.substr(0, p);
    work = from(work, p + 1);
    if (k < 3) values[static_cast<std::size_t>(k)] = trimmed(field);
    if (k == 4) field5 = field;
  }
  std::size_t q = (field5 + ' ').find(' ');
  values[3] = trimmed(field5.substr(0, q));
  std::string rest = from(field5, q + 1);
  q = (rest + ' ').find(' ');
  values[4] = trimmed(from(rest, q + 1));
  values[5] = trimmed(rest.substr(0, q));
  for (std::size_t v = 6; v <= 8; ++v) {
    std::size_t p = (work + '|').find('|');
    values[v] = trimmed(work.substr(0, p));
    work = from(work, p + 1);
  }
  std::string tail = trimmed(work);
  if (tail.empty()) tail = " ";
  values[9] = tail.substr(0, tail.size() - 1);
  return values;
}

void checkLine(std::string_view line) {
  check(line.size() <= static_cast<std::size_t>(kMaxTextLength), "line beyond 32,767 bytes");
  check(line.find('\0') == std::string_view::npos, "byte 0 in a line");
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r') check(i > 0 && line[i - 1] == '\n', "CR in a line not after LF");
  }
}

void checkRecord(std::string_view line) {
  std::optional<ValueRecord> record = cutRecord(line);
  std::optional<std::vector<std::string>> model = modelCut(line);
  check(record.has_value() == model.has_value(), "cutRecord yields a record or not wrongly");
  if (!record) return;
  for (int k = 1; k <= kValueCount; ++k) {
    std::string_view v = record->value(k);
    if (!v.empty()) {
      check(v.data() >= line.data() && v.data() + v.size() <= line.data() + line.size(),
            "value is not a view inside the line");
      check(v.front() != ' ', "value starts with a blank");
      check(k == 10 || v.back() != ' ', "value ends with a blank");
    }
    if ((k == 4 || k == 6) && v.find(' ') != std::string_view::npos) {
      check(false, "value 4 or 6 holds a blank");
    }
    if (v != (*model)[static_cast<std::size_t>(k - 1)]) {
      std::fprintf(stderr, "value %d differs from the model\n", k);
      dump("line", line);
      dump("value", v);
      dump("model", (*model)[static_cast<std::size_t>(k - 1)]);
      check(false, "cutRecord value");
    }
  }
}

void ignoreFailure(const RunError&) {}

void readAll(std::string_view data) {
  ModelLines model = modelLines(data);
  std::size_t read = 0;
  int error = 0;
  try {
    openInput("fuzz.qbl", kChannel);
    Text line;
    while (atEnd(kChannel) == 0) {
      readLine(kChannel, line);
      checkLine(line);
      check(read < model.lines.size(), "more lines than the model");
      if (line != model.lines[read]) {
        dump("line", line);
        dump("model", model.lines[read]);
        check(false, "line differs from the model");
      }
      ++read;
      checkRecord(line);
    }
  } catch (const RunError& e) {
    error = e.number;
  }
  closeAllChannels(ignoreFailure);
  if (model.tooLong) {
    check(error == 5, "an over-long line must end in run error 5");
  } else {
    check(error == 0, "unexpected run error");
  }
  check(read == model.lines.size(), "fewer lines than the model");
}

// The same file read again, each line followed by skipLinesEqualTo: the
// lines it skips must be the model's next lines, all equal to the one read.
void readSkipping(std::string_view data) {
  ModelLines model = modelLines(data);
  std::size_t read = 0;
  try {
    openInput("fuzz.qbl", kChannel);
    Text line;
    while (atEnd(kChannel) == 0) {
      readLine(kChannel, line);
      check(read < model.lines.size() && line == model.lines[read], "line differs (skipping)");
      ++read;
      for (std::uint64_t n = skipLinesEqualTo(kChannel, line); n > 0; --n) {
        check(read < model.lines.size() && line == model.lines[read], "skipped a line not equal");
        ++read;
      }
    }
  } catch (const RunError&) {
  }
  closeAllChannels(ignoreFailure);
  if (!model.tooLong) check(read == model.lines.size(), "fewer lines than the model (skipping)");
}

// The reading phase of the log into ten value files: what it leaves.
struct Reading {
  std::vector<std::string> files;
  std::string console;
  int error = 0;
  float lines = 0;
};

// Channel K holds `lead` * K % 600 bytes before the log, so that its
// buffers go out at another byte of the log's values for each channel.
Reading readAsTheRunDoes(MemoryFile& file, std::size_t lead, int threads, std::size_t chunk,
                         LogReader::ReadAhead ahead = LogReader::ReadAhead::kNever) {
  test::CapturedConsole console;
  platform::setConsole(&console);
  startConsole();
  file.forgetOutputs();
  Reading r;
  try {
    for (int k = 1; k <= 10; ++k) {
      openOutput("morvix." + std::to_string(k), k);
      writeToChannel(k, std::string(lead * static_cast<std::size_t>(k) % 600, 'w'));
    }
    openInput("fuzz.qbl", kChannel);
    LogReader reader(threads, chunk, ahead);
    r.lines = reader.readLog(kChannel).counted;
  } catch (const RunError& e) {
    r.error = e.number;
  }
  closeAllChannels(ignoreFailure);
  flushConsole();
  platform::setConsole(nullptr);
  r.files = file.written();
  r.console = console.bytes();
  return r;
}

void readOnThreads(MemoryFile& file, std::size_t size) {
  Reading lineByLine = readAsTheRunDoes(file, size, 0, LogReader::kChunkBytes);
  // Chunks from 64 bytes on, so the data are cut everywhere; every other
  // size read ahead on a thread of its own.
  Reading threaded =
      readAsTheRunDoes(file, size, 1 + static_cast<int>(size % 3), 64 + size % 1000,
                       size / 3 % 2 ? LogReader::ReadAhead::kAlways : LogReader::ReadAhead::kNever);
  check(threaded.error == lineByLine.error, "threaded reading: another error");
  check(threaded.lines == lineByLine.lines, "threaded reading: another line count");
  check(threaded.console == lineByLine.console, "threaded reading: another console");
  check(threaded.files == lineByLine.files, "threaded reading: other value files");
}

}  // namespace
}  // namespace morvix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t chunk = size % 3 == 0 ? morvix::kChannelBufferSize : 1 + size % 97;
  morvix::fuzz::MemoryFile file(bytes, chunk);
  morvix::platform::setFiles(&file);
  morvix::fuzz::readAll(bytes);
  morvix::fuzz::readSkipping(bytes);
  morvix::fuzz::readOnThreads(file, size);
  morvix::platform::setFiles(nullptr);
  return 0;
}
