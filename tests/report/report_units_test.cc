// The pure parts of morvix-report: the display rule of value bytes, the JSON
// string form, shares, and values cut to a terminal column.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "report/data.h"
#include "report/display.h"
#include "report/html.h"
#include "report/summary.h"
#include "report/terminal.h"

namespace morvix::report {
namespace {

// Checks shown() and isUtf8() separately, since well-formed text may still need escaping: U+009B
// is valid UTF-8 but acts as a terminal control. A backslash is doubled so that a literal "\x1b"
// in a value differs from an escaped byte.
TEST(Shown, EveryByteStandsOrIsEscaped) {
  struct Case {
    std::string value;
    std::string utf8, ascii;  // shown where UTF-8 may stand, and in ASCII
    bool wellFormed;          // isUtf8
  };
  // Values with a zero byte need an explicit length, and literals are split where a following
  // digit would otherwise join the hex escape, as in "\x9b" before "2J".
  const std::vector<Case> cases = {
      {"plain /a?b=c", "plain /a?b=c", "plain /a?b=c", true},
      {"a\\b", "a\\\\b", "a\\\\b", true},
      {"\t\n\r", "\\t\\n\\r", "\\t\\n\\r", true},
      {std::string("\0\x1b[31m\x7f", 7), "\\x00\\x1b[31m\\x7f", "\\x00\\x1b[31m\\x7f", true},
      {"M\x81ller", "M\\x81ller", "M\\x81ller", false},  // code page 437
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "caf\\xc3\\xa9 \\xe2\\x82\\xac",
       true},
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J", "\\xc2\\x9b2J", true},                         // a C1 control as UTF-8
      {"\xc2\xa0", "\xc2\xa0", "\\xc2\\xa0", true},                   // the first that stands
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80", false},  // a surrogate
      {"\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf", false},                // overlong
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80", false},  // > U+10FFFF
      {"\xe2\x82", "\\xe2\\x82", "\\xe2\\x82", false},                              // cut short
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\\xf0\\x9f\\x98\\x80", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(c.value, true), c.utf8) << c.value;
    EXPECT_EQ(shown(c.value, false), c.ascii) << c.value;
    EXPECT_EQ(isUtf8(c.value), c.wellFormed) << c.value;
  }
}

TEST(JsonString, EscapesWhatJsonAndTerminalsNeed) {
  EXPECT_EQ(jsonString("a\"b\\c/"), "\"a\\\"b\\\\c/\"");
  // DEL is escaped although JSON allows it raw. The length 4 keeps the zero byte and the newline
  // after it in the input.
  EXPECT_EQ(jsonString(std::string("\x1b\x7f\0\n", 4)), "\"\\u001b\\u007f\\u0000\\n\"");
  EXPECT_EQ(jsonString("\xc2\x9b\xe2\x80\xa8"), "\"\\u009b\\u2028\"");
  EXPECT_EQ(jsonString("\xe2\x82\xac <&>"), "\"\xe2\x82\xac <&>\"");
}

TEST(EscapeHtml, MarkupCharacters) {
  EXPECT_EQ(escapeHtml("<a href=\"x\" title='y'>&</a>"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
  // SIZE_MAX means no cut here. The markup characters become entities, and only the escaped byte
  // is wrapped in the named element.
  EXPECT_EQ(htmlValue("<\x1b>", SIZE_MAX, "span"), "&lt;<span class=\"esc\">\\x1b</span>&gt;");
  // The limit counts the kept characters without the ellipsis, unlike terminalValue(), whose
  // columns include it.
  EXPECT_EQ(htmlValue("abcdef", 3, "tspan"), "abc\xe2\x80\xa6");
}

// 1/16 is 6.25 %, which must give 6.3 at one decimal, where rounding half to even would give 6.2.
// 1/2000 is exactly 0.05 % and rounds up to 0.1; 1/2001 lies just below and gives 0.0. A total of
// zero gives zero, and with UINT64_MAX a count times 100 no longer fits in 64 bits.
TEST(FormatShare, RoundsHalfUpFromTheExactQuotient) {
  struct Case {
    std::uint64_t count, total;
    int decimals;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1, 3, 2, "33.33"},
      {2, 3, 2, "66.67"},
      {1, 8, 1, "12.5"},
      {1, 16, 2, "6.25"},
      {1, 16, 1, "6.3"},
      {1, 2000, 1, "0.1"},
      {1, 2001, 1, "0.0"},
      {7, 7, 2, "100.00"},
      {0, 0, 1, "0.0"},
      {1, 40000, 2, "0.00"},
      {1, 20000, 2, "0.01"},
      {UINT64_MAX, UINT64_MAX, 2, "100.00"},
      {UINT64_MAX / 2, UINT64_MAX, 1, "50.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatShare(c.count, c.total, c.decimals), c.text)
        << c.count << "/" << c.total << " to " << c.decimals;
  }
}

TEST(TerminalValue, CutToItsColumns) {
  // The cut mark counts towards the width: of 11 characters in 10 columns, 9 stay before the
  // one-column ellipsis, but 7 before the ASCII "...". In the escape case 7 letters and the 4
  // columns of "\x1b" make 11, so the whole escape is dropped.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(terminalValue("short", true, 10), "short");
  EXPECT_EQ(terminalValue("exactly10!", true, 10), "exactly10!");
  EXPECT_EQ(terminalValue("eleven char", true, 10), "eleven ch\xe2\x80\xa6");
  EXPECT_EQ(terminalValue("eleven char", false, 10), "eleven ...");
  // An escape is not split; wide characters take two columns.
  EXPECT_EQ(terminalValue("abcdefg\x1b", true, 10), "abcdefg\xe2\x80\xa6");
  // Four wide characters need 8 columns; three take 6, and the ellipsis fills the seventh.
  EXPECT_EQ(terminalValue("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x96\x87", true, 7),
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe2\x80\xa6");
  // The locale belongs to the whole process, so it is set back for the tests that run after this
  // one.
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace morvix::report
