/*
 * Has a command write a directory listing into a work file and reads that file twice through
 * channel 1. The first pass counts its lines, and that count sizes the name table; the second
 * fills the table from entry 1 and sorts it. Each pass closes the channel before returning.
 */
#include "run/log_list.h"

#include <new>

#include "basis/channels.h"
#include "basis/commands.h"
#include "basis/failure.h"
#include "basis/number.h"
#include "basis/print.h"

namespace morvix {
namespace {

constexpr int kListChannel = 1;
constexpr const char* kFileList = "morvix.tmp";

// With n = 3 the table has four entries, so a fourth line read asks for index 4 and raises the
// index error.
Text& entry(NameTable& table, float index) {
  int i = toWhole(index);
  if (i < 0 || static_cast<std::size_t>(i) >= table.size()) raiseRunError(kIndexOutOfRange);
  return table[static_cast<std::size_t>(i)];
}

}  // namespace

float listLogFiles() {
  runCommand("dir *.qbl /b >morvix.tmp", CommandKind::kListing);
  checkInterrupt();
  openInput(kFileList, kListChannel);
  checkInterrupt();
  float n = 0;
  Text line;
  while (!atEnd(kListChannel)) {
    checkInterrupt();
    readLine(kListChannel, line);
    checkInterrupt();
    n = addNumbers(n, 1);
    checkInterrupt();
  }
  closeChannel(kListChannel);
  checkInterrupt();
  return n;
}

float loadNameTable(float n, NameTable& table) {
  int last = toWhole(n);
  if (last < 0 || last > kLargestNameTable) raiseRunError(kIndexOutOfRange);
  try {
    table.assign(static_cast<std::size_t>(last) + 1, Text());
  } catch (const std::bad_alloc&) {
    raiseRunError(kOutOfMemory);
  }
  checkInterrupt();
  openInput(kFileList, kListChannel);
  checkInterrupt();
  float count = 0;
  while (!atEnd(kListChannel)) {
    checkInterrupt();
    Text line = readLine(kListChannel);
    checkInterrupt();
    count = addNumbers(count, 1);
    checkInterrupt();
    swapTexts(entry(table, count), line);
    checkInterrupt();
  }
  closeChannel(kListChannel);
  checkInterrupt();
  // Sorts by the lines just read, not by n: had fewer come, the empty entries behind them stay out
  // of the order.
  sortNameTable(count, table);
  checkInterrupt();
  printText("Dateien:", false);
  printNumber(count, true);
  checkInterrupt();
  return count;
}

void sortNameTable(float n, NameTable& table) {
  // The counters stay far below 2^24, where whole numbers and
  // single-precision values agree, so they are kept as whole numbers.
  int last = toWhole(n);
  if (last >= static_cast<int>(table.size())) raiseRunError(kIndexOutOfRange);
  // Pass i leaves the smallest of entries i to last in entry i: C, A, B becomes A, C, B, then A,
  // B, C.
  for (int i = 1; i <= last - 1; ++i) {
    for (int j = i + 1; j <= last; ++j) {
      checkInterrupt();
      if (compareText(table[static_cast<std::size_t>(i)], table[static_cast<std::size_t>(j)]) ==
          Order::kAfter) {
        swapTexts(table[static_cast<std::size_t>(i)], table[static_cast<std::size_t>(j)]);
      }
    }
  }
}

}  // namespace morvix
