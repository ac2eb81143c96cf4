// The log-file list: the listing, loading and sorting of the name table.
#include "run/log_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "basis/channels.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/unit.h"

namespace morvix {
namespace {

using test::writeFile;

// The table is sorted in place over entries 1 to n, compared as unsigned bytes: 'B' (0x42) comes
// before 'a' (0x61), and 0x81 behind 'z'. Entry 0 and the entries behind n must keep their places;
// with n = 2 the table "", c, b, a becomes "", b, c, a, the last entry untouched.
TEST(SortNameTable, AscendingByteOrderOfEntriesOneToN) {
  struct Case {
    const char* name;
    NameTable table;  // entry 0 is never looked at
    float n;
    NameTable sorted;
  };
  const Case cases[] = {
      {"months",
       {"~", "MAI.QBL", "APRIL.QBL", "JUNI.QBL"},
       3,
       {"~", "APRIL.QBL", "JUNI.QBL", "MAI.QBL"}},
      {"upper case first",
       {"", "b.qbl", "B.QBL", "a.QBL", "A.QBL"},
       4,
       {"", "A.QBL", "B.QBL", "a.QBL", "b.qbl"}},
      {"prefix first", {"", "XY.QBL", "X.QBL", "X", ""}, 4, {"", "", "X", "X.QBL", "XY.QBL"}},
      {"bytes above 0x7F last",
       {"", "\x81.QBL", "z.QBL", "0.QBL"},
       3,
       {"", "0.QBL", "z.QBL", "\x81.QBL"}},
      {"duplicates", {"", "b", "a", "b", "a"}, 4, {"", "a", "a", "b", "b"}},
      {"only the first n", {"", "c", "b", "a"}, 2, {"", "b", "c", "a"}},
      {"n of 1", {"", "only"}, 1, {"", "only"}},
      {"n of 0", {"zero"}, 0, {"zero"}},
  };
  for (const Case& c : cases) {
    // The cases are const and the sort changes its argument, so each run works on a copy.
    NameTable table = c.table;
    sortNameTable(c.n, table);
    EXPECT_EQ(table, c.sorted) << c.name;
  }
}

class LogListTest : public test::RunStateTest {
 protected:
  test::SavedInterpreter interpreter_;
};

TEST_F(LogListTest, LoadsSortsAndShowsTheNames) {
  // The last name has no line end and must still be read as the third one.
  writeFile("morvix.tmp", "MAI.QBL\r\nAPRIL.QBL\r\nJUNI.QBL");
  NameTable table;
  EXPECT_EQ(loadNameTable(3, table), 3.0f);
  EXPECT_EQ(table, (NameTable{"", "APRIL.QBL", "JUNI.QBL", "MAI.QBL"}));
  EXPECT_EQ(consoleBytes(), "Dateien: 3 \r\n");
  openInput("morvix.tmp", 1);  // the file list is closed again
}

TEST_F(LogListTest, EmptyListAndEmptyNames) {
  writeFile("morvix.tmp", "");
  NameTable table;
  EXPECT_EQ(loadNameTable(0, table), 0.0f);
  EXPECT_EQ(table.size(), 1u);
  // An empty line counts as a name. Being empty it sorts to entry 1, so the expected table starts
  // with two empty strings: entry 0 and that name.
  writeFile("morvix.tmp", "B.QBL\r\n\r\nA.QBL\r\n");
  EXPECT_EQ(loadNameTable(3, table), 3.0f);
  EXPECT_EQ(table, (NameTable{"", "", "A.QBL", "B.QBL"}));
  EXPECT_EQ(consoleBytes(), "Dateien: 0 \r\nDateien: 3 \r\n");
}

// The error tells which check stopped the load. From 16384 the table is too large (9), from 32768
// the size no longer fits a whole number (6), and 16383 passes both checks and fails only at the
// absent file (53).
TEST_F(LogListTest, TableSizeLimits) {
  struct Case {
    float n;
    int error;
  };
  // No file list exists: the size is judged before anything is read.
  const Case cases[] = {{16384, 9}, {32767, 9}, {32768, 6}, {1e6f, 6}, {16383, 53}};
  for (const Case& c : cases) {
    NameTable table;
    EXPECT_RUN_ERROR(c.error, [&] { loadNameTable(c.n, table); }) << c.n;
  }
  EXPECT_EQ(consoleBytes(), "");
}

TEST_F(LogListTest, ListGrownBetweenTheReadingsIsAnIndexError) {
  // The list holds two names while the caller counted one, so the second name falls outside the
  // table sized for n = 1.
  writeFile("morvix.tmp", "A.QBL\r\nB.QBL\r\n");
  NameTable table;
  EXPECT_RUN_ERROR(9, [&] { loadNameTable(1, table); });
}

TEST_F(LogListTest, ListingCountsTheLogFilesOfTheDirectory) {
  interpreter_.useBuiltShell();
  // The ending is matched without regard to case, and it must be the last one: x.qbl.bak is not
  // counted. The sort does regard case, so B.QBL comes before a.qbl.
  for (const char* name : {"B.QBL", "a.qbl", "c.Qbl", "notes.txt", "x.qbl.bak"})
    writeFile(name, "");
  EXPECT_EQ(listLogFiles(), 3.0f);
  NameTable table;
  EXPECT_EQ(loadNameTable(3, table), 3.0f);
  EXPECT_EQ(table, (NameTable{"", "B.QBL", "a.qbl", "c.Qbl"}));
}

}  // namespace
}  // namespace morvix
