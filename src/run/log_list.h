// The log-file list: the listing command writes the names of the *.qbl files
// into morvix.tmp; the names are counted, loaded into the name table and put
// into ascending byte order.
#ifndef MORVIX_RUN_LOG_LIST_H_
#define MORVIX_RUN_LOG_LIST_H_

#include <vector>

#include "basis/text.h"

namespace morvix {

// The log-file names, entries 1 to N; entry 0 is never used. Created once per
// run at its final size, owned by the run sequence.
using NameTable = std::vector<Text>;

inline constexpr int kLargestNameTable = 16383;

// Runs "dir *.qbl /b >morvix.tmp" and returns the number of lines of the
// file list. Writes nothing to the console.
float listLogFiles();

// Creates `table` with N + 1 entries (error 7 without memory, 9 beyond 16,383
// names), loads the file list into entries 1, 2, ..., sorts them, prints
// "Dateien:" with their number, and returns the number of lines read.
float loadNameTable(float n, NameTable& table);

// Puts entries 1 to n of `table` into ascending byte order with an exchange
// sort that compares every pair once.
void sortNameTable(float n, NameTable& table);

}  // namespace morvix

#endif  // MORVIX_RUN_LOG_LIST_H_
