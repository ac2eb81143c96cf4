// Printing: text and number items to the console or to an output channel.
//
// The console is 80 columns wide; an item that does not fit in the rest of
// the line is put on a new line (the fit rule), and every line ends with
// CR LF. Console bytes are collected and written out in large blocks; they
// are flushed before a command runs and when the run ends.
#ifndef MORVIX_BASIS_PRINT_H_
#define MORVIX_BASIS_PRINT_H_

#include <string_view>

#include "basis/run_error.h"

namespace morvix {

inline constexpr int kConsoleWidth = 80;

// Reads the console state once at the start of a run: whether standard
// output is a terminal; the column starts at 0.
void startConsole();

// Makes output channel `ch` the print target of the current print
// statement: 52 when `ch` is out of range or not open, 54 when it is open
// for input. The item with the line end makes the console the target again.
void selectOutput(int ch, SourcePlace where = SourcePlace());

// The item to the print target: the console, or the channel selected for
// this statement, whose failures are reported at `where`.
void printText(std::string_view t, bool lineEnd, SourcePlace where = SourcePlace());
void printNumber(float x, bool lineEnd, SourcePlace where = SourcePlace());
// selectOutput(ch), then the item; a failure of the channel's file (a full
// disk) is reported at `where`.
void printText(int ch, std::string_view t, bool lineEnd, SourcePlace where = SourcePlace());

// The console column: characters on the current console line.
int consoleColumn();

// Writes the bytes straight to standard output, without the fit rule and
// the column (the failure report); CR and LF still reset the column.
void writeConsoleRaw(std::string_view bytes);

// Writes out the console bytes collected so far.
void flushConsole();

}  // namespace morvix

#endif  // MORVIX_BASIS_PRINT_H_
