/*
 * Checks how names with drive letters, backslashes and dots are turned into Linux paths, and which
 * names are refused. The fixture enters a temporary working directory first, because relative
 * names are resolved against the process's current directory. Each result is then compared in its
 * parts: the upper-case key, the path as found on disk or as given, the directory, and the last
 * component. The tests at the end need no directory; they cover the case folding of names and the
 * recognition of the program's own work files.
 */
#include "platform/names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace morvix::platform {
namespace {

// Builds the expected key of a Linux path: /tmp/a.b gives C:\TMP\A.B. Only a to z are folded, by
// arithmetic and not by toupper, so that no locale can change bytes above 0x7F.
std::string upperKey(const std::string& linuxPath) {
  std::string key = "C:";
  for (const char c : linuxPath) {
    if (c == '/') {
      key += '\\';
    } else {
      key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return key;
}

void touch(const std::string& path) { test::writeFile(path, ""); }

// Runs each test inside <tmp>/.cache/logs-1.2.3, a working directory whose own components
// would be refused if the name had given them, and restores the old one afterwards.
class ResolveNameTest : public test::TempDirTest {
 protected:
  // The directory must exist before it can be entered, and a test that creates files under cwd_
  // relies on both steps.
  void SetUp() override {
    std::filesystem::create_directories(cwd_);
    enterDir(cwd_);
  }

  // Declared before cwd_, which is initialised from it; members are initialised in the order of
  // their declaration. The expected paths are compared as text with what the working directory
  // yields, so a link in here would make them differ.
  const std::string root_ = dir_.string();  // a real path: no link in it
  const std::string cwd_ = root_ + "/.cache/logs-1.2.3";
};

TEST_F(ResolveNameTest, ResolvesRelativeAndRootedNames) {
  const std::string key = upperKey(cwd_);
  const std::string parent = cwd_.substr(0, cwd_.rfind('/'));
  struct Case {
    std::string name;
    std::string resolved;
    std::string path;
    std::string directory;
    std::string last;
  };
  // The test creates none of the files or directories it names: resolving a name does not need
  // them to exist. A name with only "C:" in front is relative to the working directory, while one
  // with a separator behind the drive starts at the root.
  const Case cases[] = {
      {"morvix.1", key + "\\MORVIX.1", cwd_ + "/morvix.1", cwd_, "morvix.1"},
      {"C:morvix.1", key + "\\MORVIX.1", cwd_ + "/morvix.1", cwd_, "morvix.1"},
      {"c:Morvix.Log", key + "\\MORVIX.LOG", cwd_ + "/Morvix.Log", cwd_, "Morvix.Log"},
      {".\\a\\.\\b", key + "\\A\\B", cwd_ + "/a/b", cwd_ + "/a", "b"},
      {"a//b", key + "\\A\\B", cwd_ + "/a/b", cwd_ + "/a", "b"},
      {"sub\\..\\x.qbl", key + "\\X.QBL", cwd_ + "/x.qbl", cwd_, "x.qbl"},
      {"..\\x", upperKey(parent) + "\\X", parent + "/x", parent, "x"},
      {"c:\\No-Dir\\log.txt", "C:\\NO-DIR\\LOG.TXT", "/No-Dir/log.txt", "/No-Dir", "log.txt"},
      {"/x/y", "C:\\X\\Y", "/x/y", "/x", "y"},
      {"C:/\\x", "C:\\X", "/x", "/", "x"},
      {"\xe4rger.log", key + "\\\xe4RGER.LOG", cwd_ + "/\xe4rger.log", cwd_, "\xe4rger.log"},
      // Names that end at a directory: no last component, the path keeps a final '/'.
      {"sub\\", key + "\\SUB", cwd_ + "/sub/", cwd_ + "/sub/", ""},
      {"C:", key, cwd_ + "/", cwd_ + "/", ""},
      {".", key, cwd_ + "/", cwd_ + "/", ""},
      {"a\\..", key, cwd_ + "/", cwd_ + "/", ""},
      {"\\", "C:\\", "/", "/", ""},
      {"C:\\tmp\\..", "C:\\", "/", "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResolvedName r = resolveName(c.name);
    EXPECT_EQ(r.problem, NameProblem::kNone);
    EXPECT_EQ(r.resolved, c.resolved);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.directory, c.directory);
    EXPECT_EQ(r.lastComponent, c.last);
  }
}

// A colon marks a drive only behind a single letter: "D:x" names a missing drive, "ab:c" is simply
// a bad name. Asking for wildcards admits them in the last component alone, so "d*r\x.qbl" is
// still refused, and so is "*.qbl\", where the component ends as a directory.
TEST_F(ResolveNameTest, RefusesBadNames) {
  struct Case {
    std::string name;
    bool wildcards;
    NameProblem problem;
  };
  std::vector<Case> cases = {
      {"", false, NameProblem::kRefused},
      {"D:x", false, NameProblem::kNoSuchDrive},
      {"d:\\x", false, NameProblem::kNoSuchDrive},
      {"a:", false, NameProblem::kNoSuchDrive},
      {"ab:c", false, NameProblem::kRefused},
      {"C:\\..", false, NameProblem::kRefused},
      {"\\a\\..\\..\\b", false, NameProblem::kRefused},
      {"a.b.c", false, NameProblem::kRefused},
      {"dir.x.y\\a", false, NameProblem::kRefused},
      {".hidden", false, NameProblem::kRefused},
      {"a\\.git\\b", false, NameProblem::kRefused},
      {"...", false, NameProblem::kRefused},
      {"*.qbl", false, NameProblem::kRefused},
      {"a?c", false, NameProblem::kRefused},
      {"d*r\\x.qbl", true, NameProblem::kRefused},
      {"*.qbl\\", true, NameProblem::kRefused},
      {std::string("a\x1f"
                   "b"),
       false, NameProblem::kRefused},
      {std::string("a\tb"), false, NameProblem::kRefused},
      {std::string("a\0b", 3), false, NameProblem::kRefused},
  };
  // Each of these bytes is tried at the end of the last component and inside an earlier one. The
  // second name also asks for wildcards, which must not let the other special bytes through.
  for (const char c : std::string("\"+,:;<=>[]|")) {
    cases.push_back({std::string("ab") + c, false, NameProblem::kRefused});
    cases.push_back({std::string("\\x") + c + "y\\z", true, NameProblem::kRefused});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveName(c.name, c.wildcards).problem, c.problem);
  }
}

TEST_F(ResolveNameTest, ClimbsAboveTheWorkingDirectoryButNotAboveTheRoot) {
  std::string up;
  // root_ lies at least two levels below '/', so the working directory has depth >= 4.
  size_t depth = 0;
  // Every '/' of an absolute path stands before one component, so their number is the number of
  // ".." steps to the root. For /tmp/t/.cache/logs-1.2.3 it is 4: four steps and "x" give /x, and
  // a fifth is refused.
  for (const char c : cwd_) depth += c == '/' ? 1 : 0;
  for (size_t i = 0; i < depth; ++i) up += "..\\";
  EXPECT_EQ(resolveName(up + "x").path, "/x");
  EXPECT_EQ(resolveName(up + "..\\x").problem, NameProblem::kRefused);
}

TEST_F(ResolveNameTest, AllowsWildcardsInTheLastComponentOnlyWhenAsked) {
  // SUB does not exist, so it keeps the bytes of the name, and the pattern is handed back
  // unexpanded as the last component.
  const ResolvedName r = resolveName("SUB\\*.QBL", true);
  EXPECT_EQ(r.problem, NameProblem::kNone);
  EXPECT_EQ(r.lastComponent, "*.QBL");
  EXPECT_EQ(r.directory, cwd_ + "/SUB");
  EXPECT_EQ(r.path, cwd_ + "/SUB/*.QBL");
  EXPECT_EQ(resolveName("ACC?SS.QBL", true).path, cwd_ + "/ACC?SS.QBL");
}

// The count includes "C:\" even where the name leaves it out: 3 + 126 = 129 bytes pass, 127 make
// 130. With two components it is 3 + 62 + 1 + 63 = 129. The length of the working directory is not
// counted, as a relative name of 126 bytes still passes.
TEST_F(ResolveNameTest, LimitsWhatTheNameContributesTo129Bytes) {
  const std::string a(62, 'a');
  struct Case {
    std::string name;
    NameProblem problem;
  };
  const Case cases[] = {
      {"\\" + std::string(126, 'x'), NameProblem::kNone},
      {"\\" + std::string(127, 'x'), NameProblem::kRefused},
      {std::string(126, 'x'), NameProblem::kNone},
      {std::string(127, 'x'), NameProblem::kRefused},
      {"\\" + a + "\\" + std::string(63, 'b'), NameProblem::kNone},
      {"\\" + a + "\\" + std::string(64, 'b'), NameProblem::kRefused},
      // ".." and "." shorten what is counted.
      {std::string(127, 'x') + "\\..\\y", NameProblem::kNone},
  };
  for (const Case& c : cases) {
    // The length identifies a case better than over a hundred equal letters would.
    SCOPED_TRACE(c.name.size());
    EXPECT_EQ(resolveName(c.name).problem, c.problem);
  }
}

TEST_F(ResolveNameTest, FindsComponentsWithoutRegardToCase) {
  std::filesystem::create_directories(cwd_ + "/Sub");
  touch(cwd_ + "/Sub/Data.qbl");
  // Two files that differ only in case, so the file system must tell them apart. "morvix.1" equals
  // neither; MORVIX.1 wins because 'O' (0x4F) sorts before 'o' (0x6F).
  touch(cwd_ + "/Morvix.1");
  touch(cwd_ + "/MORVIX.1");
  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"Morvix.1", cwd_ + "/Morvix.1"},           // equal bytes win
      {"morvix.1", cwd_ + "/MORVIX.1"},           // else the first folded match in byte order
      {"sub\\DATA.QBL", cwd_ + "/Sub/Data.qbl"},  // every component is looked up
      {"SUB\\new.Txt", cwd_ + "/Sub/new.Txt"},    // a file to create keeps its bytes
      {"nodir\\Data.qbl", cwd_ + "/nodir/Data.qbl"},
      {"morvix.1\\x", cwd_ + "/MORVIX.1/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResolvedName r = resolveName(c.name);
    EXPECT_EQ(r.problem, NameProblem::kNone);
    EXPECT_EQ(r.path, c.path);
  }
  // The key depends on the folded name alone, so different spellings of a name can be compared by
  // it.
  EXPECT_EQ(resolveName("morvix.1").resolved, resolveName("MORVIX.1").resolved);
}

TEST_F(ResolveNameTest, WorkingDirectoryThatIsGone) {
  const std::string gone = cwd_ + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  // The process has to be inside the directory before it is removed; Linux allows this and leaves
  // it without a current path. Names relative to it, with or without "C:", then fail, while a
  // rooted name does not need it.
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_EQ(resolveName("x").problem, NameProblem::kNoSuchDrive);
  EXPECT_EQ(resolveName("C:x").problem, NameProblem::kNoSuchDrive);
  EXPECT_EQ(resolveName("\\tmp\\x").problem, NameProblem::kNone);
}

TEST(EqualFolded, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equalFolded("Morvix.QBL", "mORVIX.qbl"));
  EXPECT_TRUE(equalFolded("", ""));
  EXPECT_FALSE(equalFolded("a", "ab"));
  EXPECT_FALSE(equalFolded("\xe4", "\xc4"));  // Latin-1 a/A umlaut are not folded
  // '@' is 0x40 and '`' 0x60, '[' is 0x5B and '{' 0x7B. A fold that just cleared or set bit 0x20
  // would take each pair as equal, so the letter range has to be checked first.
  EXPECT_FALSE(equalFolded("@", "`"));        // neighbours of the letters differ by 0x20 too
  EXPECT_FALSE(equalFolded("[", "{"));
}

}  // namespace
}  // namespace morvix::platform

namespace morvix::platform {
namespace {

// Besides the tmp, msr and log endings, the numbers 1 to 10 are accepted, each with an optional
// "s".
TEST(IsWorkFileName, TheProgramsOwnNamesInAnyCase) {
  for (const char* name : {"morvix.tmp", "MORVIX.MSR", "Morvix.Log", "morvix.1", "morvix.10",
                           "morvix.1s", "MORVIX.10S", "morvix.7s"}) {
    EXPECT_TRUE(isWorkFileName(name)) << name;
  }
  // The whole name has to match: nothing before or behind it, no leading zero as in "01", no
  // number outside 1 to 10, and no "s" without a number.
  for (const char* name :
       {"morvix", "morvix.", "morvix.0", "morvix.11", "morvix.11s", "morvix.01", "morvix.s",
        "morvix.1ss", "morvix.tmp.x", "xmorvix.1", "A.QBL", "morvix.qbl"}) {
    EXPECT_FALSE(isWorkFileName(name)) << name;
  }
}

}  // namespace
}  // namespace morvix::platform
