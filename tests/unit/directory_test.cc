/*
 * Checks how names are matched against wildcard patterns, how a directory's ordinary files are
 * listed, and how an entry is found when its case differs. The pattern tests work on plain
 * strings, while the others build real files, links and directories in the fixture's temporary
 * directory and compare the names that come back. Several tests create names that differ only in
 * case, so they need a file system that keeps such names apart. One test makes chosen stat calls
 * fail through a process-wide switch, which it must turn off again before other code runs.
 */
#include "platform/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system_calls.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace morvix::platform {
namespace {

// The pattern must cover the whole name: '*' takes any run of characters, even none, and '?'
// exactly one. The long row of 'a' against many '*' cannot match, and a matcher that tries every
// split between the stars would take extremely long to find that out.
TEST(MatchesPattern, WildcardsOnWholeLongNames) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"access.qbl", "*.qbl", true},
      {"B.QBL", "*.qbl", true},
      {".qbl", "*.qbl", true},
      {"x.qbl.bak", "*.qbl", false},
      {"x.qblx", "*.qbl", false},
      {"xqbl", "*.qbl", false},
      {"a.b.qbl", "*.qbl", true},
      {"MAI.QBL", "m?i.qbl", true},
      {"MI.QBL", "m?i.qbl", false},
      {"MAAI.QBL", "m?i.qbl", false},
      {"morvix.1", "MORVIX.1", true},
      {"morvix.10", "morvix.1", false},
      {"morvix.10", "morvix.1*", true},
      {"abc", "a*b*c", true},
      {"acb", "a*b*c", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
      {"", "*", true},
      {"", "?", false},
      {"anything", "*.*", true},  // ".*" at the end also matches no extension
      {"morvix", "morvix.*", true},
      {"morvix.log", "morvix.*", true},
      {"morvixlog", "morvix.*", false},
      {"\xe4.qbl", "\xc4.QBL", false},  // only a-z fold
      {"[x].qbl", "[x].qbl", true},     // no character classes
      {"y.qbl", "[xy].qbl", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesPattern(c.name, c.pattern), c.match) << c.name << " vs " << c.pattern;
  }
}

class DirectoryTest : public test::TempDirTest {
 protected:
  void touch(const std::string& name) { test::writeFile(dir_ / name, ""); }
  // A relative target is resolved from the directory of the link, so plain names reach their
  // neighbours. The target need not exist, which is how the dangling links are made.
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (dir_ / name).c_str()), 0) << name;
  }
  std::string dir() const { return dir_.string(); }
};

// Links are followed: link.qbl counts because its target is an ordinary file, while dirlink and
// dangling drop out along with the directory, the FIFO and the dot file. Bytes compare as
// unsigned, so "Z" (0x5A) precedes "a.qbl" (0x61) and 0xE4 comes last.
TEST_F(DirectoryTest, ListsOrdinaryFilesInByteOrder) {
  for (const char* name : {"b.qbl", "a.qbl", "A.QBL", "\xe4.qbl", "Z", ".hidden.qbl", "1"}) {
    touch(name);
  }
  ASSERT_EQ(mkdir((dir() + "/dir.qbl").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir() + "/fifo").c_str(), 0644), 0);
  link("b.qbl", "link.qbl");
  link("dir.qbl", "dirlink");
  link("missing", "dangling");
  // Starts at a value no success leaves behind, so the 0 checked below must have been written by
  // the call.
  int error = -1;
  const std::vector<std::string> expected = {"1",     "A.QBL",    "Z",       "a.qbl",
                                             "b.qbl", "link.qbl", "\xe4.qbl"};
  EXPECT_EQ(listOrdinaryFiles(dir(), &error), expected);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(listOrdinaryFiles(dir() + "/", nullptr), expected);
}

// The returned list is empty in all three cases here, so only the error number tells an unreadable
// directory from an empty one.
TEST_F(DirectoryTest, ReportsADirectoryThatCannotBeRead) {
  touch("file");
  int error = 0;
  EXPECT_TRUE(listOrdinaryFiles(dir() + "/missing", &error).empty());
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(listOrdinaryFiles(dir() + "/file", &error).empty());
  EXPECT_EQ(error, ENOTDIR);
  ASSERT_EQ(mkdir((dir() + "/empty").c_str(), 0755), 0);
  error = -1;
  EXPECT_TRUE(listOrdinaryFiles(dir() + "/empty", &error).empty());
  EXPECT_EQ(error, 0);
}

// An entry whose type cannot be learnt for another reason than "not an
// ordinary file" fails the list: a log must never be left out unseen.
TEST_F(DirectoryTest, ListFailsWhenTheTypeOfAnEntryCannotBeLearnt) {
  for (const char* name : {"a.qbl", "b.qbl", "c.qbl", "d.qbl"}) touch(name);
  struct Case {
    int error;
    int reported;  // 0: the entry is left out, the rest is listed
  };
  const Case cases[] = {{EIO, EIO}, {ENOMEM, ENOMEM}, {EACCES, EACCES}, {ENOENT, 0}, {ELOOP, 0}};
  for (const Case& c : cases) {
    // The nth stat call fails. With EIO at n = 2 the names already found are discarded and the
    // list is empty; with ENOENT only that entry is missing, leaving 4 - 1 = 3 names.
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE(std::to_string(c.error) + " at entry " + std::to_string(n));
      sys::failCall(sys::Call::kStat, n, c.error);
      int error = -1;
      std::vector<std::string> names = listOrdinaryFiles(dir(), &error);
      // Turned off before the checks, so that neither the next turn nor the final listing meets a
      // leftover fault.
      sys::failCall(sys::Call::kStat, 0);
      EXPECT_EQ(error, c.reported);
      EXPECT_EQ(names.size(), c.reported != 0 ? 0u : 3u);
    }
  }
  int error = -1;
  EXPECT_EQ(listOrdinaryFiles(dir(), &error).size(), 4u);
  EXPECT_EQ(error, 0);
}

// "morvix.1" has no equal entry and folds to two; MORVIX.1 wins because 'O' (0x4F) sorts before
// 'o' (0x6F). By that order alone "MORVIX.Log" would give MORVIX.LOG, but the all-lowercase
// morvix.log takes precedence.
TEST_F(DirectoryTest, FindsEntriesWithoutRegardToCase) {
  touch("Morvix.1");
  touch("MORVIX.1");
  touch("morvix.TMP");
  link("nowhere", "Dead");
  struct Case {
    const char* component;
    std::optional<std::string> entry;
  };
  touch("Morvix.log");
  touch("morvix.log");
  touch("MORVIX.LOG");
  const Case cases[] = {
      {"Morvix.1", "Morvix.1"},      // equal bytes win
      {"morvix.1", "MORVIX.1"},      // else the first folded match in byte order
      {"MORVIX.TMP", "morvix.TMP"},  //
      {"MORVIX.Log", "morvix.log"},  // but the program's own spelling first
      {"Dead", "Dead"},              // an exact dangling link is still the entry
      {"DEAD", "Dead"},
      {"morvix.2", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findEntryFolded(dir(), c.component), c.entry) << c.component;
  }
  EXPECT_EQ(findEntryFolded(dir() + "/missing", "x"), std::nullopt);
}

}  // namespace
}  // namespace morvix::platform
