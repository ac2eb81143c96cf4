/*
 * Checks the splitting of command lines in process through parseCommandLine, and everything else
 * by launching the built interpreter as a child. A child test fills the work directory through the
 * fixture, launches one command line at a time and compares the exit status, the caught output and
 * the files left behind. Where programs of a known behaviour are needed, tests copy the probe or
 * write small scripts, and steer the search for them through the PATH handed to the child. Several
 * cases in one test often share the same files, so their order can matter.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace morvix::shell {
namespace {

namespace fs = std::filesystem;
using test::programPath;
using test::readFile;
using test::writeExecutable;
using test::writeFile;

using Kind = Redirection::Kind;

// Words and redirections are gathered apart, each in the order written: "a>x b<y c" gives the
// words a, b, c and the redirections output x, then input y. An operator ends a word even without
// a blank before it, and a line may hold redirections and no word, or nothing at all.
TEST(ParseCommandLine, SplitsWordsAndRedirections) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
    std::vector<Redirection> redirections;
  };
  const Case cases[] = {
      {"dir *.qbl /b >morvix.tmp", {"dir", "*.qbl", "/b"}, {{Kind::kOutput, "morvix.tmp"}}},
      {"msort -r <morvix.10 >morvix.10s",
       {"msort", "-r"},
       {{Kind::kInput, "morvix.10"}, {Kind::kOutput, "morvix.10s"}}},
      {"  cat\t<  in   > out  ", {"cat"}, {{Kind::kInput, "in"}, {Kind::kOutput, "out"}}},
      {"a>x b<y c", {"a", "b", "c"}, {{Kind::kOutput, "x"}, {Kind::kInput, "y"}}},
      {"log >>run.log", {"log"}, {{Kind::kAppend, "run.log"}}},
      {">only", {}, {{Kind::kOutput, "only"}}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedLine parsed = parseCommandLine(c.text);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.line.words, c.words);
    // The sizes must agree before the loop below indexes both vectors with the same i, so a
    // difference ends the test here.
    ASSERT_EQ(parsed.line.redirections.size(), c.redirections.size());
    for (size_t i = 0; i < c.redirections.size(); ++i) {
      EXPECT_EQ(parsed.line.redirections[i].kind, c.redirections[i].kind);
      EXPECT_EQ(parsed.line.redirections[i].name, c.redirections[i].name);
    }
  }
  // Refused are an operator with no name after it, an operator where the name should stand, and
  // the pipe sign.
  for (const char* bad : {"dir >", "cat < ", "a >|b", "dir | sort", "a > >b", ">>>x"}) {
    const ParsedLine parsed = parseCommandLine(bad);
    EXPECT_FALSE(parsed.ok) << bad;
    EXPECT_NE(parsed.error.find("Syntaxfehler"), std::string::npos) << bad;
  }
}

struct Outcome {
  int status = -1;  // exit status, or -1 when it did not exit normally
  int signal = 0;   // the signal that ended it
  std::string out;
  std::string err;
};

// Runs the built interpreter in a fresh working directory, with PATH and MORVIX_PROBE as
// its only environment; what it writes to standard output and error is caught in files of
// a second directory, so it never shows in a listing.
class ShellTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(work_);
    fs::create_directories(root_ / "caught");
  }

  // The path argument becomes the child's PATH and does not affect how the interpreter itself is
  // found: that is named by shell, which lets a test launch a copy from another directory.
  Outcome run(const std::vector<std::string>& args, const std::string& path = "/usr/bin:/bin",
              const std::string& shell = programPath("morvix-shell"),
              bool closeStandardStreams = false) {
    test::Launch l;
    l.program = shell;
    l.arguments = args;
    l.directory = work_;
    l.emptyEnvironment = true;
    l.environment = {{"PATH", path}, {"MORVIX_PROBE", "kept as is"}};
    l.output = test::Stream::file(root_ / "caught" / "out");
    l.errors = test::Stream::file(root_ / "caught" / "err");
    if (closeStandardStreams) {
      // True only when all three closes succeed; && stops at the first that fails.
      l.inChild = [] { return close(0) == 0 && close(1) == 0 && close(2) == 0; };
    }
    test::RunResult r = test::runToEnd(l);
    // Members are filled by position, so this order has to follow the declaration of Outcome.
    return Outcome{r.exitStatus, r.signal, r.console, r.errors};
  }
  // The whole line travels as one argument after /C, so its blanks, tabs and operators reach the
  // interpreter exactly as written in the test.
  Outcome runLine(const std::string& line, const std::string& path = "/usr/bin:/bin") {
    return run({"/C", line}, path);
  }

  void touch(const std::string& name) { writeFile(work_ / name, ""); }
  std::vector<std::string> workEntries() const { return test::listDirectory(work_); }

  // Members are initialised in the order of declaration, so root_ has to stay above work_, and
  // dir_ must already name its directory when the base part is constructed.
  const fs::path root_ = dir_.path();
  const fs::path work_ = root_ / "work";
};

TEST_F(ShellTest, DirListsBareNamesOfMatchingOrdinaryFiles) {
  for (const char* name : {"b.qbl", "access.qbl", "A.QBL", "Mai.Qbl", "x.qbl.bak", "x.qblx",
                           ".hidden.qbl", "notes.txt"}) {
    touch(name);
  }
  // Matches the pattern by name but is a directory, so it must not be listed. Old.QBL below Logs
  // plays the same part for the listings of a subdirectory.
  fs::create_directory(work_ / "dir.qbl");
  fs::create_directories(work_ / "Logs" / "Old.QBL");
  writeFile(work_ / "Logs" / "z.qbl", "");
  writeFile(work_ / "Logs" / "Y.QBL", "");
  // Matching ignores case, while the order is by byte value: capitals come first, so Mai.Qbl
  // stands before access.qbl. The hidden file, x.qbl.bak and x.qblx stay out, which shows that the
  // pattern has to cover the name to its end.
  const std::string listing = "A.QBL\r\nMai.Qbl\r\naccess.qbl\r\nb.qbl\r\n";
  struct Case {
    std::string line;
    std::string expected;
  };
  // A directory is found whatever its case, and naming it alone lists its files. The listing shows
  // bare names even when the pattern has a directory part, and ? stands for one character.
  const Case cases[] = {
      {"dir *.qbl /b >morvix.tmp", listing},
      {"DIR *.QBL /B >morvix.tmp", listing},
      {"dir *.qbl /b>morvix.tmp", listing},
      {"dir LOGS\\*.qbl /b >morvix.tmp", "Y.QBL\r\nz.qbl\r\n"},
      {"dir logs /b >morvix.tmp", "Y.QBL\r\nz.qbl\r\n"},
      {"dir m?i.QBL /b >morvix.tmp", "Mai.Qbl\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome outcome = runLine(c.line);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    // All cases write the same file, so the last one, shorter than those before it, also shows
    // that > drops the old content.
    EXPECT_EQ(readFile(work_ / "morvix.tmp"), c.expected);
  }
  // Without redirection the listing goes to standard output.
  EXPECT_EQ(runLine("dir a*.qbl /b").out, "A.QBL\r\naccess.qbl\r\n");
}

TEST_F(ShellTest, DirWithoutMatchEmptiesTheOutputFileAndSaysSo) {
  touch("notes.txt");
  fs::create_directory(work_ / "dir.qbl");
  // The stale file is spelled in capitals while the command lines say morvix.tmp, so emptying it
  // depends on finding an existing name regardless of case.
  writeFile(work_ / "MORVIX.TMP", "stale list\r\n");
  struct Case {
    const char* line;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"dir *.qbl /b >morvix.tmp", 1, "Datei nicht gefunden"},
      {"dir nodir\\*.qbl /b >morvix.tmp", 4, "Pfad nicht gefunden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome outcome = runLine(c.line);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(readFile(work_ / "MORVIX.TMP"), "");
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
  // The exact list shows that no second file in small letters was made beside the old one.
  EXPECT_EQ(workEntries(), (std::vector<std::string>{"MORVIX.TMP", "dir.qbl", "notes.txt"}));
}

TEST_F(ShellTest, RedirectsBothStreamsOfAProgramFoundOnPath) {
  // The explicit length keeps the zero byte and what follows it: 8 bytes for the first line, 5 for
  // "zwei" with its CR, 5 for "drei" with its LF, then \x84, the zero byte and "end" make 23. The
  // mix of line ends and a byte above 127 shows that redirection translates nothing.
  const std::string bytes = std::string("line 1\r\nzwei\rdrei\n\x84\0end", 23);
  writeFile(work_ / "morvix.1", bytes);
  // The input is found in other case, while the output does not exist yet and so takes the
  // spelling given here.
  const Outcome first = runLine("cat <MORVIX.1 >Morvix.Msr");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(readFile(work_ / "Morvix.Msr"), bytes);
  // A later name in other case finds the file that is there; >> appends to it.
  EXPECT_EQ(runLine("cat <morvix.1 >MORVIX.MSR").status, 0);
  EXPECT_EQ(runLine("cat < morvix.1 >> morvix.msr").status, 0);
  // Twice the bytes, not three times: the second run replaced what the first had written, and only
  // the third appended.
  EXPECT_EQ(readFile(work_ / "Morvix.Msr"), bytes + bytes);
  EXPECT_EQ(workEntries(), (std::vector<std::string>{"Morvix.Msr", "morvix.1"}));
}

TEST_F(ShellTest, ProgramGetsItsWordsAndTheEnvironmentUnchanged) {
  const fs::path bin = root_ / "bin";
  fs::create_directory(bin);
  // The copy is named in small letters and called as PROBE below, so the program search has to
  // ignore case too.
  fs::copy_file(programPath("morvix_shell_probe"), bin / "probe");
  writeFile(work_ / "in", "input\r\n");
  const Outcome outcome = runLine("PROBE one  two\t-r x.y <in", bin.string());
  EXPECT_EQ(outcome.status, 0);
  // The double blank and the tab only separate words, so no empty "[]" appears, and the
  // redirection is not passed on as an argument.
  EXPECT_EQ(outcome.out, "[one][two][-r][x.y]\nMORVIX_PROBE=kept as is\ninput\r\n");
}

TEST_F(ShellTest, RedirectionFailuresStopTheCommand) {
  fs::create_directory(work_ / "sub");
  writeFile(work_ / "victim", "keep me");
  // The link leads to an existing file, so a redirection that followed it would empty victim,
  // which is compared after the loop.
  fs::create_symlink(work_ / "victim", work_ / "morvix.msr");
  // Without the FIFO its case would create an ordinary file and test nothing, hence the ASSERT.
  ASSERT_EQ(mkfifo((work_ / "morvix.1s").c_str(), 0644), 0);
  struct Case {
    std::string line;
    std::string message;
    int status;
  };
  // The status tells the kind of failure: 3 for a missing input file, 4 for a missing path or a
  // bad drive, 5 for refused access, and 2 for a bad name, syntax, switch or number of parameters.
  const Case cases[] = {
      {"cat <missing.txt >out.txt", "Datei nicht gefunden", 3},
      {"cat <nodir\\x", "Pfad nicht gefunden", 4},
      {"cat <sub", "Zugriff verweigert", 5},
      {"cat >nodir\\x", "Pfad nicht gefunden", 4},
      {"cat >sub", "Zugriff verweigert", 5},
      {"cat >a+b", "Falscher Dateiname", 2},
      {"cat >D:x", "Falsche Laufwerksangabe", 4},
      {"cat >morvix.msr", "Zugriff verweigert", 5},  // never through a planted link
      {"cat >morvix.1s", "Zugriff verweigert", 5},   // a FIFO: refused, without waiting
      {"cat >/dev/null", "Zugriff verweigert", 5},   // only an ordinary file is written
      {"cat >", "Syntaxfehler", 2},
      {"dir | more", "Syntaxfehler", 2},
      {"dir /x", "Falscher Schalter", 2},
      {"dir a b", "Zu viele Parameter", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome outcome = runLine(c.line);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
  EXPECT_EQ(readFile(work_ / "victim"), "keep me");
  EXPECT_FALSE(fs::exists(work_ / "out.txt"));  // redirections are made in the order given
}

TEST_F(ShellTest, MissingProgramLeavesTheRedirectionFiles) {
  writeFile(work_ / "morvix.1s", "old result");
  // The input fails first, so the output redirection after it is never made and the old result
  // survives.
  const Outcome outcome = runLine("msort -r <nothing.here >morvix.1s");
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(readFile(work_ / "morvix.1s"), "old result");
  writeFile(work_ / "morvix.1", "values\r\n");
  // Here both redirections succeed before the program is looked for, so the output file is already
  // empty when the search ends with 127.
  const Outcome missing = runLine("no-such-program <morvix.1 >morvix.1s", "/usr/bin");
  EXPECT_EQ(missing.status, 127);
  EXPECT_EQ(missing.err, "Befehl oder Dateiname nicht gefunden - no-such-program\r\n");
  EXPECT_EQ(readFile(work_ / "morvix.1s"), "");
}

TEST_F(ShellTest, NeverRunsAProgramFromTheWorkingDirectory) {
  // The script leaves a file in its working directory, so a run is noticed even if its output were
  // lost.
  const std::string script = "#!/bin/sh\necho ran > planted.ran\n";
  for (const char* name : {"planted", "sub/planted"}) {
    fs::create_directories((work_ / name).parent_path());
    writeExecutable(work_ / name, script);
  }
  struct Case {
    std::string line;
    std::string path;
  };
  // An empty PATH element, whether at the start, at the end or between two colons, traditionally
  // means the working directory, as "." does; "sub" is a relative element. The last three cases
  // put a directory or a drive into the command name instead.
  const Case cases[] = {
      {"planted <morvix.1", "."},    {"planted", ""},
      {"planted", ":/usr/bin"},      {"planted", "/usr/bin:"},
      {"planted", "/usr/bin::/bin"}, {"PLANTED", "sub"},
      {"./planted", "/usr/bin"},     {"sub\\planted", "/usr/bin"},
      {"C:planted", "/usr/bin"},
  };
  // The first case reads this file. Without it that case would stop at the redirection with status
  // 3 and never reach the program search.
  writeFile(work_ / "morvix.1", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " with PATH=" + c.path);
    const Outcome outcome = runLine(c.line, c.path);
    EXPECT_EQ(outcome.status, 127);
    EXPECT_NE(outcome.err.find("Befehl oder Dateiname nicht gefunden"), std::string::npos);
    EXPECT_FALSE(fs::exists(work_ / "planted.ran"));
  }
  // An absolute name is taken as it is.
  const Outcome absolute = runLine((work_ / "planted").string());
  // Also proves that the script can run and leave its mark, so the missing mark in the cases above
  // comes from the search and not from a broken script.
  EXPECT_EQ(absolute.status, 0);
  EXPECT_TRUE(fs::exists(work_ / "planted.ran"));
}

TEST_F(ShellTest, FindsAProgramBesideItself) {
  const fs::path bin = root_ / "bin";
  fs::create_directory(bin);
  fs::copy_file(programPath("morvix-shell"), bin / "morvix-shell");
  // The probe takes the name msort beside a copy of the interpreter, and PATH leads nowhere, so
  // only the interpreter's own directory can supply it.
  fs::copy_file(programPath("morvix_shell_probe"), bin / "msort");
  writeFile(work_ / "morvix.1", "b\r\na\r\n");
  const Outcome outcome =
      run({"/C", "msort <morvix.1 >morvix.msr"}, "/nonexistent", (bin / "morvix-shell").string());
  EXPECT_EQ(outcome.status, 0);
  // The probe got no arguments, so its first line is empty; the input follows unsorted because it
  // merely copies.
  EXPECT_EQ(readFile(work_ / "morvix.msr"), "\nMORVIX_PROBE=kept as is\nb\r\na\r\n");
  // Its own directory comes before PATH: an unrelated msort earlier in PATH
  // is not taken. Other programs are found along PATH.
  const fs::path early = root_ / "early";
  fs::create_directory(early);
  for (const char* name : {"msort", "other"}) {
    writeExecutable(early / name, std::string("#!/bin/sh\necho early ") + name + "\n");
  }
  const Outcome first =
      run({"/C", "msort <morvix.1"}, early.string(), (bin / "morvix-shell").string());
  EXPECT_EQ(first.out, "\nMORVIX_PROBE=kept as is\nb\r\na\r\n");
  EXPECT_EQ(run({"/C", "other"}, early.string(), (bin / "morvix-shell").string()).out,
            "early other\n");
}

// The program replaces the interpreter, so the caller sees the program's own
// status, or the signal that ended it.
TEST_F(ShellTest, EndsAsTheProgramEnds) {
  const fs::path bin = root_ / "bin";
  fs::create_directory(bin);
  // With "kill TERM" the script signals itself; with "exit 6" the test in brackets fails and the
  // last line returns 6.
  writeExecutable(bin / "ends", "#!/bin/sh\n[ \"$1\" = kill ] && kill -$2 $$\nexit $2\n");
  EXPECT_EQ(runLine("ends exit 0", bin.string()).status, 0);
  EXPECT_EQ(runLine("ends exit 6", bin.string()).status, 6);
  // A status above 128 looks like a shell's way of reporting a signal, yet it has to arrive as a
  // plain exit status.
  EXPECT_EQ(runLine("ends exit 200", bin.string()).status, 200);
  EXPECT_EQ(runLine("ends kill TERM", bin.string()).signal, SIGTERM);
  // The kernel does not execute a text file without "#!". A usual shell would then interpret it
  // itself; this one reports 126.
  writeExecutable(bin / "noshebang", "echo hi\n");
  const Outcome cannot = runLine("noshebang", bin.string());
  EXPECT_EQ(cannot.status, 126);
  EXPECT_NE(cannot.err.find("Kein ausfuehrbares Programm"), std::string::npos);
}

// Closed standard descriptors get /dev/null first, so a redirection cannot
// land on one and become another stream than meant.
TEST_F(ShellTest, ClosedStandardDescriptorsGetTheNullDevice) {
  // ls takes the interpreter's place and lists its own descriptors. Had 0 stayed closed, opening
  // the list file would have returned 0, the lowest free number.
  const Outcome outcome = run({"/C", "ls -l /proc/self/fd/ >list"}, "/usr/bin:/bin",
                              programPath("morvix-shell"), /*closeStandardStreams=*/true);
  EXPECT_EQ(outcome.status, 0);
  const std::string list = readFile(work_ / "list");
  // The blank before the number keeps " 1 ->" from matching inside a larger descriptor number such
  // as 11.
  EXPECT_NE(list.find(" 0 -> /dev/null\n"), std::string::npos) << list;
  EXPECT_NE(list.find(" 1 -> " + (work_ / "list").string() + "\n"), std::string::npos) << list;
  EXPECT_NE(list.find(" 2 -> /dev/null\n"), std::string::npos) << list;
}

TEST_F(ShellTest, Invocation) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // No command at all is a success, and /C is accepted in either case. Anything other than /C in
  // first place gives 2, even the name of a built-in command.
  const Case cases[] = {
      {{}, 0},      {{"/C"}, 0}, {{"/c", ""}, 0}, {{"/C", ">made.here"}, 0}, {{"/x", "dir"}, 2},
      {{"dir"}, 2},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.args.size();
    EXPECT_EQ(outcome.out, "");
  }
  // A redirection without a command still creates its file.
  EXPECT_TRUE(fs::exists(work_ / "made.here"));
  // --help and --version answer on standard output; in any other place they
  // are words like others.
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the very start, so this asks whether the output begins
  // with the text.
  EXPECT_EQ(help.out.rfind("Aufruf: morvix-shell /C Befehlszeile\n", 0), 0u) << help.out;
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("morvix-shell ", 0), 0u) << version.out;
  EXPECT_EQ(run({"--help", "x"}).status, 2);
  // Words after /C are one line, as a user typing at a prompt would write them.
  touch("a.qbl");
  EXPECT_EQ(run({"/C", "dir", "*.qbl", "/b"}).out, "a.qbl\r\n");
}

}  // namespace
}  // namespace morvix::shell
