#include "msort/sorter.h"

namespace morvix::msort {

void Sorter::run(int in, int out) {
  const InputPlan plan = planInput(in, options_.budget, options_.threads);
  ChunkSorter chunks(in, plan.chunkCap, options_);
  // The threads that count and sort the tables, kept for the whole sort
  // (started when a round first needs them): a block of input or a round of counting takes a few
  // milliseconds, and a thread's start and end (its stack mapped, and unmapped while the others
  // run) took a part of that.
  Crew crew(options_.threads);
  Counting counting(in, options_, crew);
  // A merge of runs while the input is read gets what the chunks and the
  // tables leave of the budget.
  RunStore runs(options_, temps_,
                [&chunks, &counting] { return chunks.releaseSpares() + counting.memoryHeld(); });
  bool counted = sample(plan, chunks, counting, runs);
  if (counted && !counting.countAll(runs)) {
    // Counting stopped paying: the rest is sorted, from the bytes that
    // counting left, by threads of the chunks' own.
    crew.stop();
    chunks.resume(counting.unsplit(), runs);
    counting.leaveInput();
    counted = false;
  }
  if (!counted) chunks.sortAll(runs);
  writeOutput(out, chunks, counting, runs, crew);
}

// Whether the input is to be counted. A regular file is sampled through a
// mapping of its start; other input from its first chunk, whose lines
// counting then takes over.
bool Sorter::sample(const InputPlan& plan, ChunkSorter& chunks, Counting& counting,
                    RunStore& runs) {
  if (plan.size > 0) return counting.sampleMapped(plan.start, plan.size);
  const Chunk& first = chunks.fillSample(runs);
  if (!counting.countChunk(first, runs)) return false;
  counting.startReading(chunks.unsplit());
  chunks.release();
  counting.shareBudget();
  return true;
}

void Sorter::writeOutput(int out, ChunkSorter& chunks, Counting& counting, RunStore& runs,
                         Crew& crew) {
  chunks.finish();
  Tables tables = counting.takeTables();
  OutputWriter writer(out);
  writer.reserve(runs.outputBytes() + chunks.outputBytes() + outputBytesOf(tables));
  const std::vector<SortedRecords> sorted = chunks.sorted();
  if (runs.empty() && tables.empty() && sorted.size() == 1) {
    writeRecords(writer, sorted[0], options_.reverse);
  } else {
    mergeAll(writer, chunks, tables, runs, crew);
  }
  writer.close();
}

void Sorter::mergeAll(OutputWriter& writer, ChunkSorter& chunks, Tables& tables, RunStore& runs,
                      Crew& crew) {
  uint64_t memory = chunks.memory() + memoryOf(tables);
  if (!runs.fitOneMerge(memory, chunks.sorted().size() + tables.size())) {
    // The blocks of the runs would not fit next to the chunks and tables:
    // those go out as runs too.
    for (auto& table : tables) spillTable(*table, runs);
    tables.clear();
    chunks.spill(runs, false);
    chunks.finish();
    memory = chunks.memory();
  }
  std::vector<std::unique_ptr<MergeSource>> sources = runs.openForMerge(memory);
  for (const SortedRecords& s : chunks.sorted()) {
    sources.push_back(std::make_unique<RecordSource>(s, options_.reverse));
  }
  sortTables(tables, crew);
  for (const auto& table : tables) {
    const std::vector<Record>& records = table->records();
    sources.push_back(std::make_unique<RecordSource>(records.data(), records.size(), table->base(),
                                                     options_.reverse, true));
  }
  mergeInto(writer, sources, options_.reverse);
}

}  // namespace morvix::msort
