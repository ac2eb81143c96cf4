// The report as one self-contained HTML page: a summary of the run and, per
// channel, a bar chart of the top values as inline SVG beside a table. The
// page loads nothing, holds no script, and forbids scripts and loads by its
// content security policy.
#ifndef MORVIX_REPORT_HTML_H_
#define MORVIX_REPORT_HTML_H_

#include <string>
#include <string_view>

#include "report/options.h"
#include "report/summary.h"

namespace morvix::report {

// Text for HTML text and attribute values: & < > " ' as references.
std::string escapeHtml(std::string_view text);

// A value as HTML markup: the display rule, each escape in
// <span class="esc"> (the tag given), the rest escaped by escapeHtml; at
// most `characters` characters and escapes, then an ellipsis.
std::string htmlValue(std::string_view value, std::size_t characters, const char* escapeTag);

// The whole page, UTF-8.
std::string renderHtml(const Summary& summary, const Labels& labels, std::size_t top);

}  // namespace morvix::report

#endif  // MORVIX_REPORT_HTML_H_
