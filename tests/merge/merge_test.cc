// morvix-merge against one run over all logs: parts of the real access log
// and of generated corpora, each run by the built morvix, merged, and
// compared byte for byte; the parts it must refuse; msort failing; an
// interrupt; a full disk.
#include "merge/merge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frequency/counter.h"
#include "merge/failure.h"
#include "merge/part.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/run_dir.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace morvix::merge {
namespace {

namespace fs = std::filesystem;
using test::appendFile;
using test::frequencyFileName;
using test::Launch;
using test::listDirectory;
using test::readFile;
using test::recordLine;
using test::RunResult;
using test::setModified;
using test::writeExecutable;
using test::writeFile;

// ---------------------------------------------------------------------------
// Pure pieces

TEST(ParsePartArgument, TheThreeFormsAndWhatIsNoPart) {
  struct Case {
    std::string argument;
    std::string directory;
    std::optional<std::uint64_t> lines;
  };
  // The last colon separates the line count, and only when digits follow it.
  // "a:5:18446744073709551615" therefore names the directory "a:5" with 2^64 - 1 lines, the
  // largest count that fits.
  const std::vector<Case> cases = {
      {"logs", "logs", std::nullopt},
      {"logs:1234", "logs", 1234},
      {":77", "", 77},
      {"/a/b:0", "/a/b", 0},
      {"host:logs", "host:logs", std::nullopt},  // not digits: a directory name
      {"a:5/", "a:5/", std::nullopt},            // the way to name "a:5"
      {"a:5:18446744073709551615", "a:5", 18446744073709551615ull},
  };
  for (const Case& c : cases) {
    PartRequest request = parsePartArgument(c.argument);
    EXPECT_EQ(request.directory, fs::path(c.directory)) << c.argument;
    EXPECT_EQ(request.lines, c.lines) << c.argument;
  }
  // Refused are the empty text, a colon with nothing after it, and 18446744073709551616, which is
  // one more than 64 bits hold.
  for (const char* bad : {"", "logs:", "x:18446744073709551616"}) {
    try {
      parsePartArgument(bad);
      // Reached only when the call before it did not throw.
      ADD_FAILURE() << "taken: " << bad;
    } catch (const MergeError& e) {
      EXPECT_EQ(e.status(), Status::kBadCall) << bad;
    }
  }
}

// The merge and the counting pass have a formatter each. The merged files are compared byte for
// byte with those of a single run, so the two must agree on padding, separator and line end.
TEST(AppendCountLine, AsTheCountingPassFormatsIt) {
  // The totals 9 and 10 lie on either side of the step from width 1 to width 2.
  for (std::uint64_t total : std::vector<std::uint64_t>{1, 9, 10, 99999, 10000000, 123456789012}) {
    int width = countWidthOf(total);
    for (std::uint64_t count : std::vector<std::uint64_t>{1, 7, 10, total}) {
      // A count is part of the total and so never needs more digits than the width has. For total
      // 1 this leaves only the count 1.
      if (count > total) continue;
      // The values must pass through untouched: empty, with a leading blank, with an LF inside,
      // and with a byte above 127 next to a tab and the field separator.
      for (std::string value : {"", " lead", "x\ny", "\xff\t|"}) {
        std::string line;
        appendCountLine(line, count, value, width);
        EXPECT_EQ(line, formatCountLine(count, value, width)) << total << " " << count;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The built programs

std::string record(const std::string& host, const std::string& url, const std::string& status,
                   const std::string& agent = "agent") {
  // In the run's numbering the host ends up in channel 1, the URL in 6, the status in 7 and the
  // agent in 10. The other channels get the same value from each record, so their files hold a
  // single count line.
  return recordLine(host + "|-|-|z|GET " + url + " HTTP/1.1|" + status + "|100|-|" + agent + "|") +
         "\r\n";
}

using Logs = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// The parts and the output directories in dir_; the merge runs in logs().
class MergeTest : public test::RunDirTest {
 protected:
  fs::path dir(const std::string& name) const { return dir_ / name; }

  // A directory holding `logs`, after a run of morvix in it.
  fs::path part(const std::string& name, const Logs& logs) {
    fs::path d = dir(name);
    fs::create_directories(d);
    for (const auto& [file, bytes] : logs) writeFile(d / file, bytes);
    // The run leaves the run log and the frequency files that the merge reads. Without logs it
    // stops at channel 1 with a failure report and still exits with 0, so such a part has no
    // frequency files.
    runMorvix(d);
    return d;
  }
  // Static because SetUpTestSuite calls it before a test object exists.
  static RunResult runMorvix(const fs::path& d) {
    Launch l;
    l.directory = d;
    return test::runToEnd(l);
  }

  Launch mergeLaunch(const std::vector<std::string>& arguments,
                     const std::string& program = "morvix-merge") const {
    Launch l;
    l.program = program;
    l.arguments = arguments;
    // The merge works outside the parts and the output directory, so the tests pass it full paths
    // for both.
    l.directory = logs();
    return l;
  }
  RunResult merge(const std::vector<std::string>& arguments,
                  const std::string& program = "morvix-merge") const {
    return test::runToEnd(mergeLaunch(arguments, program));
  }

  // A failed assertion in here leaves only this helper, and the calling test goes on to its next
  // line.
  static void expectSameResults(const fs::path& merged, const fs::path& single) {
    for (int k = 1; k <= 10; ++k) {
      std::string name = frequencyFileName(k);
      // Checked first because a single run that stopped early has no frequency files and could not
      // serve as the yardstick.
      ASSERT_TRUE(fs::exists(single / name)) << single / name;
      EXPECT_EQ(readFile(merged / name), readFile(single / name)) << name;
    }
  }
  // What the output directory holds, names only.
  static std::vector<std::string> entries(const fs::path& d) { return listDirectory(d); }
};

// The lines of the logs named, in order.
std::vector<std::string> linesOf(const std::vector<fs::path>& files) {
  std::vector<std::string> lines;
  for (const fs::path& f : files) {
    // The line end is put back so that the lines can be joined into new logs as they are.
    for (std::string& line : test::splitCrLf(readFile(f))) lines.push_back(line + "\r\n");
  }
  return lines;
}

// The environment variable wins when it is set and not empty; otherwise the log is looked for
// beside the source tree.
std::string apacheLog() {
  const char* given = std::getenv("MORVIX_APACHE_LOG");
  if (given && *given) return given;
  return test::sourcePath("../shared/data/apache_logs");
}

// The real access log as ten Quobal logs, converted once per test program.
class AccessLogMergeTest : public MergeTest {
 protected:
  static void SetUpTestSuite() {
    // Leaves source_ null, which SetUp takes as the sign to skip each test of the suite.
    if (!fs::exists(apacheLog())) return;
    source_ = new test::TempDir();
    fs::create_directory(single());
    Launch convert;
    convert.directory = single();
    convert.program = test::sourcePath("bench/corpus/convert-apache");
    // The number of files is tied to the check in SetUp and to the ten columns of the split table;
    // change them together.
    convert.arguments = {"--source",     apacheLog(), "--files",        "10",
                         "--echo-every", "50",        single().string()};
    RunResult converted = test::runToEnd(convert);
    ASSERT_EQ(converted.exitStatus, 0) << converted.errors;
    // This one run over the ten logs is what the merges of this suite are compared with.
    runMorvix(single());
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  void SetUp() override {
    if (!source_) GTEST_SKIP() << "no access log at " << apacheLog() << " (MORVIX_APACHE_LOG)";
    for (const auto& e : fs::directory_iterator(source_->path() / "logs")) {
      // The directory also holds the results of the single run, such as morvix.log and the
      // frequency files, which must not be taken for logs.
      if (e.path().extension() == ".qbl") files_.push_back(e.path());
    }
    // A directory is listed in no fixed order. Sorting ties each index in the split table to the
    // same file every time.
    std::sort(files_.begin(), files_.end());
    ASSERT_EQ(files_.size(), 10u);
  }
  static fs::path single() { return source_->path() / "logs"; }

  // Merges parts made by `split` (part index -> logs) and compares.
  void mergeAndCompare(const std::string& name, const std::vector<Logs>& parts) {
    // The output directory comes first on the command line, then the parts in order. It does not
    // exist yet, so the merge has to make it.
    std::vector<std::string> args{dir(name + "-out").string()};
    for (std::size_t i = 0; i < parts.size(); ++i) {
      args.push_back(part(name + "-" + std::to_string(i), parts[i]).string());
    }
    RunResult merged = merge(args);
    ASSERT_EQ(merged.exitStatus, 0) << merged.errors;
    expectSameResults(dir(name + "-out"), single());
  }

  // Shared by the suite, since a new test object is made for each test and converting and running
  // the whole log each time would be slow.
  static test::TempDir* source_;
  std::vector<fs::path> files_;
};

test::TempDir* AccessLogMergeTest::source_ = nullptr;

TEST_F(AccessLogMergeTest, SplitByFileInto2And3And7Parts) {
  // Part i takes the files whose index the table puts in it.
  const std::vector<std::vector<int>> splits = {
      {0, 0, 0, 0, 0, 1, 1, 1, 1, 1},
      {0, 1, 1, 1, 2, 2, 2, 2, 2, 2},
      {0, 1, 2, 3, 3, 4, 5, 5, 6, 6},
  };
  for (const auto& split : splits) {
    // Parts are numbered from 0, so the largest entry plus one is their number: 2, 3 and 7 for the
    // three rows.
    int parts = *std::max_element(split.begin(), split.end()) + 1;
    std::vector<Logs> logs(static_cast<std::size_t>(parts));
    for (std::size_t f = 0; f < files_.size(); ++f) {
      logs[static_cast<std::size_t>(split[f])].emplace_back(files_[f].filename(),
                                                            readFile(files_[f]));
    }
    SCOPED_TRACE(std::to_string(parts) + " parts by file");
    mergeAndCompare("file" + std::to_string(parts), logs);
  }
}

TEST_F(AccessLogMergeTest, SplitByLinesWithinADayInto2And3And7Parts) {
  // Every day's lines are cut into uneven runs of lines, run j of each day
  // going to part j as a log named after the day.
  std::map<std::string, std::vector<std::string>> days;
  // The first ten bytes of a line are its date, as in "2007-07-09". Lines of a day keep the order
  // they have in the sorted files.
  for (std::string& line : linesOf(files_)) days[line.substr(0, 10)].push_back(line);
  ASSERT_GE(days.size(), 2u);
  for (std::size_t parts : {2u, 3u, 7u}) {
    std::vector<Logs> logs(parts);
    for (const auto& [day, lines] : days) {
      std::size_t at = 0;
      for (std::size_t j = 0; j < parts; ++j) {
        // Shares of 1, 2, 3, ... parts of the day: uneven on purpose.
        std::size_t weight = j + 1, weights = parts * (parts + 1) / 2;
        // With 100 lines and 3 parts the weights add up to 6: part 0 gets 100 * 1 / 6 = 16 lines,
        // part 1 gets 33 and ends at 49, and the last part takes the remaining 51. Letting the
        // last part run to the end keeps the lines that the divisions round away.
        std::size_t end = j + 1 == parts ? lines.size() : at + lines.size() * weight / weights;
        std::string bytes;
        for (; at < end; ++at) bytes += lines[at];
        // A share can be empty: of a day with 2 lines, 3 parts get 0, 0 and 2. The part then holds
        // an empty log for that day. The same log name in several parts does not clash, as each
        // part has its own directory.
        logs[j].emplace_back(day + ".qbl", bytes);
      }
    }
    SCOPED_TRACE(std::to_string(parts) + " parts by lines");
    mergeAndCompare("day" + std::to_string(parts), logs);
  }
}

// Generated logs: every line's values drawn from small sets, so counts tie
// everywhere; odd bytes in values (a lone LF inside, a tab, bytes above 127,
// blanks that are trimmed, empty values); some unusable lines.
std::string generatedLog(std::uint32_t seed, int lines, const std::string& onlyHere) {
  // The standard fixes the number sequence of mt19937 for a seed. Plain remainders are used on it
  // because the library's distributions may differ between implementations.
  std::mt19937 random(seed);
  auto pick = [&](std::initializer_list<const char*> values) {
    auto it = values.begin();
    std::advance(it, static_cast<long>(random() % values.size()));
    return std::string(*it);
  };
  std::string bytes;
  for (int i = 0; i < lines; ++i) {
    // About one line in 40 has too few fields to yield values, yet it still counts towards the
    // total that sets the width.
    if (random() % 40 == 0) {
      bytes += recordLine(pick({"", "short|line", "no pipes at all"})) + "\r\n";
      continue;
    }
    std::string host = pick({"h1", "h2", "h3", "", " h1 ", "h\xe4", "h\t4"});
    std::string url = pick({"/a", "/b", "/a\nb", "/\xc3\xa9", "/c?x=1"});
    // About a fifth of the lines get one of seven URLs built from onlyHere, such as "/onlyA3".
    // With a prefix of its own, a part brings values that the others lack.
    if (random() % 5 == 0) url = onlyHere + std::to_string(random() % 7);
    bytes += record(host, url, pick({"200", "404", "304"}), pick({"ag", "ag x", "\xff"}));
  }
  return bytes;
}

TEST_F(MergeTest, GeneratedPartsWithTiesOnePartValuesEmptyAndUnusableParts) {
  Logs a = {{"a1.qbl", generatedLog(1, 700, "/onlyA")}, {"a2.QBL", generatedLog(2, 300, "/a")}};
  Logs b = {{"b1.qbl", generatedLog(3, 900, "/onlyB")}};
  Logs c = {{"c1.qbl", generatedLog(4, 99, "/onlyC")}};
  // Three lines without values: plain text, too few fields, and a last line with no line end.
  Logs unusable = {{"u1.qbl", "junk\r\n" + recordLine("a|b|c") + "\r\nno line end"}};
  fs::path single = dir("single");
  // The single run gets the very bytes the parts get, in one directory, so the log names must
  // differ from part to part.
  Logs all;
  for (const Logs* logs : {&a, &b, &c, &unusable})
    all.insert(all.end(), logs->begin(), logs->end());
  part("single", all);

  part("a", a);
  part("b", b);
  part("c", c);
  part("unusable", unusable);
  part("empty", {});
  RunResult counted = merge({"--count", dir("unusable").string()});
  EXPECT_EQ(counted.exitStatus, 0) << counted.errors;
  // The total comes first and counts the unfinished last line too; the zero says that none of the
  // three gave values.
  EXPECT_EQ(counted.console, "3 0\n");

  RunResult merged = merge({dir("out").string(), dir("a").string(), dir("b").string(),
                            dir("empty").string(), dir("c").string(), dir("unusable").string()});
  ASSERT_EQ(merged.exitStatus, 0) << merged.errors;
  expectSameResults(dir("out"), single);
  // Exactly the ten frequency files, so no work file of the merge stays behind.
  EXPECT_EQ(entries(dir("out")).size(), 10u);

  // The same with the totals given, and the unusable part as lines only.
  auto total = [&](const std::string& name) {
    RunResult r = merge({"--count", dir(name).string()});
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    // Keeps the total, the number before the blank.
    return r.console.substr(0, r.console.find(' '));
  };
  std::vector<std::string> args{dir("given").string()};
  for (const char* name : {"a", "b", "c"}) args.push_back(dir(name).string() + ":" + total(name));
  // An empty directory name gives lines without values: ":3" stands in for the unusable part and
  // ":0" for the empty one.
  args.insert(args.end(), {":3", ":0"});
  // Given their totals, the parts need their logs no more.
  for (const char* name : {"a", "b", "c"}) {
    for (const auto& e : fs::directory_iterator(dir(name))) {
      // Both spellings are needed, since a2.QBL is written in capitals.
      if (e.path().extension() == ".qbl" || e.path().extension() == ".QBL") fs::remove(e.path());
    }
  }
  RunResult given = merge(args);
  ASSERT_EQ(given.exitStatus, 0) << given.errors;
  expectSameResults(dir("given"), single);
}

TEST_F(MergeTest, TheLinesOfAPartWithoutValuesDecideTheWidth) {
  // 6 + 3 usable lines are 9 (width 1); one unusable line makes 10 (width
  // 2), as in one run over all logs. Top counts tie across the parts.
  std::string a = record("t1", "/x", "200") + record("t1", "/x", "200") +
                  record("t2", "/x", "200") + record("t1", "/y", "404") +
                  record("t2", "/y", "404") + record("t3", "/z", "200");
  std::string b = record("t2", "/z", "200") + record("t3", "/z", "404") + record("t3", "/z", "200");
  part("single", {{"a.qbl", a}, {"b.qbl", b}, {"u.qbl", "nothing to cut\r\n"}});
  part("a", {{"a.qbl", a}});
  part("b", {{"b.qbl", b}});
  part("u", {{"u.qbl", "nothing to cut\r\n"}});
  RunResult merged =
      merge({dir("out").string(), dir("a").string(), dir("b").string(), dir("u").string()});
  ASSERT_EQ(merged.exitStatus, 0) << merged.errors;
  expectSameResults(dir("out"), dir("single"));
  // t1 has its three lines in the first part, t2 has 2 + 1 and t3 has 1 + 2. The counts tie only
  // after they are added up, and equal counts stand in descending byte order. The leading blank is
  // the second digit of the width for 10 lines.
  EXPECT_EQ(readFile(dir("out") / "morvix.1s"), " 3 t3\r\n 3 t2\r\n 3 t1\r\n");
}

TEST_F(MergeTest, NoUsableLineInAnyPartWritesNothing) {
  part("u", {{"u.qbl", "nothing to cut\r\n"}});
  part("e", {});
  // Six lines in total, one in a log and five given as a number, but not a single value. The merge
  // then ends with the input-past-end message, as a run without logs does.
  RunResult merged = merge({dir("out").string(), dir("u").string(), dir("e").string(), ":5"});
  EXPECT_EQ(merged.exitStatus, 3);
  EXPECT_NE(merged.errors.find("Eingabe nach Dateiende"), std::string::npos) << merged.errors;
  EXPECT_FALSE(fs::exists(dir("out")));
}

// The line counter against the run itself, on the bytes with rules of their
// own: the console shows the lines the run read from each log.
TEST_F(MergeTest, CountsTheLinesTheRunRead) {
  std::string usable = record("h", "/u", "200");
  // The logs vary what may end a line: CR LF, a lone LF or CR, mixed orders of the two, a zero
  // byte, an end mark in mid-file and a missing line end. The expected number is not written down
  // here but taken from the run.
  Logs logs = {
      {"crlf.qbl", usable + usable},
      {"lonelf.qbl", usable + "a\nb\nc\r\n\n\n" + usable},
      {"lfcr.qbl", "x\n\r\ny\n\n\r\r\n\r" + usable},
      {"crcr.qbl", "\r\r\r\n\r\n" + usable + "\r"},
      {"zero.qbl", std::string("a\0b\r\n\0\r\n", 8) + usable},
      {"endmark.qbl", usable + "tail\r\n\x1a" + usable + usable},
      {"noend.qbl", usable + "last line"},
      {"lfonly.qbl", "one\ntwo\nthree\n"},
      {"EMPTY.QBL", ""},
  };
  fs::path d = part("p", logs);
  // The console capture lies beside the part's directory, under its name.
  std::string console = readFile(d.parent_path() / "p.console");
  std::uint64_t read = 0;
  // The console shows each log as "crlf.qbl (2).", and stoull reads the digits up to the closing
  // bracket. The sum over the logs is the number of lines the run read.
  for (std::size_t at = 0; (at = console.find(" (", at)) != std::string::npos; ++at) {
    read += std::stoull(console.substr(at + 2));
  }
  ASSERT_GT(read, 0u) << console;
  RunResult counted = merge({"--count", d.string()});
  ASSERT_EQ(counted.exitStatus, 0) << counted.errors;
  // The blank belongs to the comparison; without it a total of 12 would also match 123.
  std::string expected = std::to_string(read) + " ";
  EXPECT_EQ(counted.console.substr(0, expected.size()), expected) << counted.console;
}

// ---------------------------------------------------------------------------
// Refusals: the message, the status, and nothing written.

TEST_F(MergeTest, RefusedPartsAndBadCallsWriteNothing) {
  std::string logA = record("h1", "/a", "200") + record("h2", "/b", "200");
  // prepare gets a good part after its run and a path for the output that does not exist yet. It
  // spoils the part or the call and returns the arguments for the merge. Status 1 stands for a
  // refused part, 2 for a bad call.
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(const fs::path& good, const fs::path& out)> prepare;
    int status;
    std::string message;
  };
  auto now = std::time(nullptr);
  const std::vector<Case> cases = {
      {"incomplete run",
       [&](const fs::path& p, const fs::path& out) {
         // A second start without an end: the last run in the log decides, so the complete one
         // before it does not help.
         appendFile(p / "morvix.log", "===\r\nStart 01-02-2030 10:00:00\r\n");
         return std::vector<std::string>{out, p};
       },
       1, "UNVOLLSTAENDIGER LAUF"},
      {"stale frequency file",
       [&](const fs::path& p, const fs::path& out) {
         // Two hours back puts the file well before the start of the run that should have written
         // it.
         setModified(p / "morvix.3s", now - 7200);
         return std::vector<std::string>{out, p};
       },
       1, "VERALTETES ERGEBNIS"},
      {"missing frequency file",
       [&](const fs::path& p, const fs::path& out) {
         fs::remove(p / "morvix.5s");
         return std::vector<std::string>{out, p};
       },
       1, "es fehlen Haeufigkeitsdateien (Kanal 5)"},
      {"no run",
       [&](const fs::path& p, const fs::path& out) {
         fs::remove(p / "morvix.log");
         return std::vector<std::string>{out, p};
       },
       1, "Kein Laufprotokoll"},
      {"missing log",
       [&](const fs::path& p, const fs::path& out) {
         fs::remove(p / "a.qbl");
         return std::vector<std::string>{out, p};
       },
       1, "Log a.qbl: Datei nicht gefunden"},
      {"log changed after the run",
       [&](const fs::path& p, const fs::path& out) {
         appendFile(p / "a.qbl", record("h3", "/c", "200"));
         // An hour ahead, because the run log has whole seconds only and a change right after the
         // run could fall into its last second.
         setModified(p / "a.qbl", now + 3600);
         return std::vector<std::string>{out, p};
       },
       1, "wurde nach dem Lauf"},
      {"log content changed, time kept",
       [&](const fs::path& p, const fs::path& out) {
         struct stat st;
         ::stat((p / "a.qbl").c_str(), &st);
         appendFile(p / "a.qbl", record("h3", "/c", "200"));
         // With the old time put back, only the content tells: the logs now have three lines,
         // while the run counted two.
         setModified(p / "a.qbl", st.st_mtim.tv_sec);
         return std::vector<std::string>{out, p};
       },
       1, "die Logs sind nicht mehr die des Laufs"},
      {"lines of another width",
       [&](const fs::path& p, const fs::path& out) {
         // The frequency files were written for 2 lines, so with width 1; a total of 10 would need
         // width 2.
         return std::vector<std::string>{out, p.string() + ":10"};
       },
       1, "Zaehlbreite"},
      {"fewer lines than counted",
       [&](const fs::path& p, const fs::path& out) {
         // The part's counts add up to 2 in a channel, which is more than the one line claimed.
         return std::vector<std::string>{out, p.string() + ":1"};
       },
       1, "mehr als die angegebenen 1 Zeilen"},
      {"lines given for an incomplete run",
       [&](const fs::path& p, const fs::path& out) {
         appendFile(p / "morvix.log", "===\r\nStart 01-02-2030 10:00:00\r\n");
         // Giving the lines spares the merge the logs, but not the check that the run came to its
         // end.
         return std::vector<std::string>{out, p.string() + ":2"};
       },
       1, "UNVOLLSTAENDIGER LAUF"},
      {"not a frequency file",
       [&](const fs::path& p, const fs::path& out) {
         appendFile(p / "morvix.2s", "no count line\r\n");
         return std::vector<std::string>{out, p};
       },
       1, "keine Zaehlzeile"},
      {"the same part twice",
       [&](const fs::path& p, const fs::path& out) {
         // The second path is spelled differently, so comparing the texts of the arguments would
         // not find the repetition.
         return std::vector<std::string>{out, p, p.string() + "/."};
       },
       2, "dasselbe Verzeichnis"},
      {"output directory of a run",
       [&](const fs::path& p, const fs::path&) {
         // The part itself is named as the output. It holds a run log, and writing there would
         // replace the results of that run.
         return std::vector<std::string>{p, p};
       },
       2, "haelt ein Laufprotokoll"},
      {"no part",
       [&](const fs::path&, const fs::path& out) { return std::vector<std::string>{out}; }, 2,
       "mindestens ein Teil"},
      {"unknown option",
       [&](const fs::path& p, const fs::path& out) {
         return std::vector<std::string>{"-x", out, p};
       },
       2, "unbekannte Option '-x'"},
      {"no lines after the colon",
       [&](const fs::path& p, const fs::path& out) {
         return std::vector<std::string>{out, p.string() + ":"};
       },
       2, "fehlt die Zeilenzahl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The distance of the case from the start of the vector is its index, which gives each case a
    // part and an output of its own. This needs c to be a reference into cases, not a copy.
    fs::path p = part("p-" + std::to_string(&c - cases.data()), {{"a.qbl", logA}});
    fs::path out = dir("out-" + std::to_string(&c - cases.data()));
    // Listed before prepare changes the part.
    std::vector<std::string> before = entries(p);
    RunResult merged = merge(c.prepare(p, out));
    EXPECT_EQ(merged.exitStatus, c.status) << merged.errors;
    EXPECT_NE(merged.errors.find(c.message), std::string::npos) << merged.errors;
    EXPECT_FALSE(fs::exists(out));
    // The bracket is true, and so takes 1 off, for the three cases whose prepare removes a file.
    // For the others the number of entries must be unchanged, which also shows that the merge left
    // nothing in the part.
    EXPECT_EQ(entries(p).size(),
              before.size() - (c.name == "missing log" || c.name == "missing frequency file" ||
                               c.name == "no run"));
  }
}

TEST_F(MergeTest, ValuesEndingInLineFeedAreRefused) {
  // A URL "x\n": the run's counting pass reads it together with the value
  // after it, which depends on every part's values.
  fs::path p = part("lf", {{"a.qbl", record("h", "x\n", "200") + record("h", "y", "200")}});
  fs::path q = part("plain", {{"b.qbl", record("h", "z", "200")}});
  // The good part is given first, so the message has to name the second one to pass. URLs are
  // channel 6, hence morvix.6s.
  RunResult merged = merge({dir("out").string(), q.string(), p.string()});
  EXPECT_EQ(merged.exitStatus, 1);
  EXPECT_NE(merged.errors.find("Teil " + p.string() + ": morvix.6s haelt Werte, die auf LF"),
            std::string::npos)
      << merged.errors;
  EXPECT_FALSE(fs::exists(dir("out")));
}

TEST_F(MergeTest, AnOutputDirectoryKeepsItsFilesUntilTheMergeIsComplete) {
  fs::path a = part("a", {{"a.qbl", record("h1", "/a", "200")}});
  fs::path out = dir("out");
  fs::create_directories(out);
  writeFile(out / "morvix.1s", "old\r\n");
  writeFile(out / "notes.txt", "mine");
  // Refused: the old files stay as they were.
  fs::path incomplete = part("b", {{"b.qbl", record("h2", "/b", "200")}});
  // Makes the second part's run look unfinished, so the merge is refused although the first part
  // is in order.
  appendFile(incomplete / "morvix.log", "===\r\nStart 01-02-2030 10:00:00\r\n");
  RunResult refused = merge({out.string(), a.string(), incomplete.string()});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(entries(out), (std::vector<std::string>{"morvix.1s", "notes.txt"}));
  EXPECT_EQ(readFile(out / "morvix.1s"), "old\r\n");
  // Complete: the ten files replace those of their names, nothing else moves.
  RunResult merged = merge({out.string(), a.string()});
  ASSERT_EQ(merged.exitStatus, 0) << merged.errors;
  expectSameResults(out, a);
  // Ten frequency files and notes.txt; morvix.1s was replaced and does not count twice.
  EXPECT_EQ(entries(out).size(), 11u);
  EXPECT_EQ(readFile(out / "notes.txt"), "mine");
}

// ---------------------------------------------------------------------------
// msort failing, an interrupt, a full disk

class MergeWithFakeSortTest : public MergeTest {
 protected:
  // A copy of morvix-merge with `msort` beside it as given (none when empty).
  std::string mergeBeside(const std::string& msortScript) {
    fs::path bin = dir("bin");
    // The merge takes the msort that lies beside its own program file, so a copy in a separate
    // directory can be given a fake one without touching the built programs.
    test::copyPrograms(bin, {"morvix-merge"});
    if (!msortScript.empty()) writeExecutable(bin / "msort", msortScript);
    return (bin / "morvix-merge").string();
  }
};

TEST_F(MergeWithFakeSortTest, AFailingOrMissingSortWritesNothing) {
  struct Case {
    std::string script;
    std::string message;
  };
  // The second script reads its input to the end before it fails, so that its exit status is what
  // the merge meets and not a broken pipe. The third ends by a signal and has no exit status to
  // report.
  const std::vector<Case> cases = {
      {"", "msort nicht ausfuehrbar"},
      {"#!/bin/sh\ncat >/dev/null\nexit 6\n", "endete mit Status 6"},
      {"#!/bin/sh\nkill -KILL $$\n", "durch SIGKILL beendet"},
  };
  fs::path a = part("a", {{"a.qbl", record("h1", "/a", "200")}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Clears the copy of the previous case, so that no msort of an earlier script is left.
    fs::remove_all(dir("bin"));
    // A msort in the working directory is never the one taken.
    writeExecutable(logs() / "msort", "#!/bin/sh\nexit 0\n");
    RunResult merged = merge({dir("out").string(), a.string()}, mergeBeside(c.script));
    EXPECT_EQ(merged.exitStatus, 5);
    EXPECT_NE(merged.errors.find(c.message), std::string::npos) << merged.errors;
    EXPECT_FALSE(fs::exists(dir("out")));
  }
}

TEST_F(MergeWithFakeSortTest, AnInterruptEndsTheSortAndRemovesTheWorkFiles) {
  fs::path a = part("a", {{"a.qbl", record("h1", "/a", "200")}});
  fs::path out = dir("out");
  fs::create_directories(out);
  fs::path started = dir("sort-started");
  // The script writes down its process id and then becomes the sleep through exec, which keeps the
  // id. The number in the file thus belongs to the process that the merge has to end.
  std::string program =
      mergeBeside("#!/bin/sh\necho $$ >" + started.string() + "\nexec sleep 60\n");
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // Otherwise the second round would find the process id of the first and send its signal too
    // early.
    fs::remove(started);
    auto begin = std::chrono::steady_clock::now();
    test::Running merging = test::start(mergeLaunch({out.string(), a.string()}, program));
    // Waits up to 1000 times 10 ms, about ten seconds, for the sort to be running.
    for (int i = 0; i < 1000 && readFile(started).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_t sortPid = std::stoi(readFile(started));
    ::kill(merging.pid(), signal);  // the merge alone, not its group
    RunResult merged = merging.wait();
    // The fake sort sleeps for 60 seconds, so ending within 30 shows that the merge did not wait
    // for it to finish by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    // The merge must die of the signal itself after cleaning up, so that its caller sees an
    // interrupt and not an ordinary exit status.
    EXPECT_EQ(merged.signal, signal) << merged.errors;
    EXPECT_NE(merged.errors.find("unterbrochen"), std::string::npos) << merged.errors;
    EXPECT_TRUE(entries(out).empty());
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
    // has waited for would still exist.
    EXPECT_NE(::kill(sortPid, 0), 0) << "the sort still runs";
  }
}

TEST_F(MergeTest, AFullDiskInTheOutputDirectoryWritesNothing) {
  if (!test::isRoot()) GTEST_SKIP() << "needs root for a mount namespace";
  // The mount made below is seen by this process and the children it starts, the merge among them,
  // but not by the rest of the system.
  if (!test::enterPrivateMountNamespace()) GTEST_SKIP() << "no mount namespace";
  std::string log;
  // The 3000 different hosts give 3000 count lines, about 47,000 bytes in channel 1 alone. With
  // pages of 4 KiB that is 12 pages, and the nine other files take at least one each: 21 pages,
  // where 64k has room for 16.
  for (int i = 0; i < 3000; ++i) log += record("host-" + std::to_string(i), "/u", "200");
  fs::path a = part("a", {{"a.qbl", log}});
  fs::path out = dir("out");
  fs::create_directories(out);
  ASSERT_EQ(::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=64k"), 0);
  RunResult merged = merge({out.string(), a.string()});
  // Listed while the small disk is still mounted; afterwards the path shows the empty directory
  // underneath.
  std::vector<std::string> left = entries(out);
  ::umount2(out.c_str(), MNT_DETACH);
  // Which step runs out of room first is left open, and a failure of the sort has status 5.
  EXPECT_TRUE(merged.exitStatus == 4 || merged.exitStatus == 5) << merged.exitStatus;
  EXPECT_NE(merged.errors.find("kein Platz mehr auf dem Geraet"), std::string::npos)
      << merged.errors;
  EXPECT_TRUE(left.empty());
}

}  // namespace
}  // namespace morvix::merge
