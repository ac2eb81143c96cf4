// The summary for a person at a terminal: the state of the run first, then
// per channel its label, distinct values, lines with a value and the top
// values with count, share and a bar, fitted to the terminal's width.
#ifndef MORVIX_REPORT_TERMINAL_H_
#define MORVIX_REPORT_TERMINAL_H_

#include <string>

#include "report/options.h"
#include "report/summary.h"

namespace morvix::report {

struct TerminalStyle {
  std::size_t width = 80;  // columns; layouts narrower than kMinWidth use kMinWidth
  bool utf8 = false;       // block bars, an ellipsis, and UTF-8 in values
};

inline constexpr std::size_t kMinWidth = 40;

// The style of standard output: the width from TIOCGWINSZ when it is a
// terminal, else from COLUMNS, else 80; UTF-8 when the CODESET of the
// LC_CTYPE locale is UTF-8 (setlocale(LC_CTYPE, "") must have been called).
TerminalStyle detectTerminalStyle();

// The first line of every output: what the run check says, in German.
std::string runStateSentence(const Summary& summary);

// The whole summary, lines ended by LF. Values are shown by the display rule;
// on a UTF-8 terminal a character that the locale calls unprintable is
// escaped as well, and a value too long for its column is cut, ending in an
// ellipsis ("..." in ASCII).
std::string renderTerminal(const Summary& summary, const Labels& labels,
                           const TerminalStyle& style);

// The value as shown for the terminal in at most `columns` columns.
std::string terminalValue(std::string_view value, bool utf8, std::size_t columns);

}  // namespace morvix::report

#endif  // MORVIX_REPORT_TERMINAL_H_
