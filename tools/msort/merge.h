// The k-way merge of msort: sources of sorted (line, count) entries, in
// memory or in temporary files, merged through a loser tree into the output
// or into a new run.
#ifndef MORVIX_MSORT_MERGE_H_
#define MORVIX_MSORT_MERGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "msort/io.h"
#include "msort/records.h"

namespace morvix::msort {

// Records sorted ascending over `base` (keys intact): a sorted chunk, or the
// distinct lines of a counting table, each with its 8-byte count stored just
// before the line (countsBeforeLines). What the stages hand on to a run or a
// merge.
struct SortedRecords {
  const Record* records = nullptr;
  size_t n = 0;
  const uint8_t* base = nullptr;
  bool countsBeforeLines = false;
  uint64_t outputBytes = 0;  // of the lines in the output, each with CR LF
};

// A sorted sequence of entries, in output order (descending when reversed).
class MergeSource {
 public:
  virtual ~MergeSource() = default;
  // Moves to the next entry; false at the end. The entry stays valid until
  // the next call.
  virtual bool next() = 0;
  const uint8_t* line = nullptr;
  size_t size = 0;
  uint64_t count = 0;
  uint64_t key = 0;  // lineKey(line, size)
};

// Records sorted ascending over `base` (keys intact), read forwards or, for a reverse
// sort, backwards. counts: nullptr for one occurrence each, else the 8-byte
// count stored just before each line (the hash counter's layout).
class RecordSource final : public MergeSource {
 public:
  RecordSource(const Record* records, size_t n, const uint8_t* base, bool reverse,
               bool countsBeforeLines);
  RecordSource(const SortedRecords& sorted, bool reverse)
      : RecordSource(sorted.records, sorted.n, sorted.base, reverse, sorted.countsBeforeLines) {}
  bool next() override;

 private:
  const Record* records_;
  size_t n_;
  size_t done_ = 0;
  const uint8_t* base_;
  bool reverse_;
  bool counts_;
};

// A run in a temporary file; owns (and closes) the descriptor.
class FileSource final : public MergeSource {
 public:
  FileSource(int fd, size_t blockSize) : reader_(fd, blockSize) {}
  bool next() override;

 private:
  RunReader reader_;
};

// Where merged entries go.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual void put(const uint8_t* line, size_t size, uint64_t count) = 0;
};

// Merges all sources, each in output order, into the sink in output order.
void mergeSources(const std::vector<MergeSource*>& sources, bool reverse, EntrySink& sink);

// Writes sorted records as a run in output order, equal neighbours collapsed
// into one entry with their count.
void writeRecordsAsRun(const SortedRecords& sorted, bool reverse, RunWriter& writer);

}  // namespace morvix::msort

#endif  // MORVIX_MSORT_MERGE_H_
