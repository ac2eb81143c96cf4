#include "fixture.h"

namespace morvix::reliability {

Launch RunDirTest::launch() const {
  Launch l;
  l.directory = logs();
  l.environment["PATH"] = "/usr/bin:/bin";
  return l;
}

Launch RunDirTest::withProgramAsMsort(const fs::path& program) {
  fs::path bin = dir_ / "fakebin";
  copyPrograms(bin, {"morvix", "morvix-shell"});
  fs::create_directories(state());
  fs::copy_file(program, bin / "msort", fs::copy_options::overwrite_existing);
  Launch l = launch();
  l.program = (bin / "morvix").string();
  l.environment["REAL_MSORT"] = binPath("msort");
  l.environment["STATE"] = state().string();
  return l;
}

Launch RunDirTest::withFakeMsort(const std::string& body) {
  // A missing count file reads as 0, so the first sort sees CALL=1. The count is not reset between
  // launches of one test.
  fs::create_directories(state());
  // Counts the calls, so a script can misbehave in one chosen sort only.
  writeScript(state() / "fake-msort",
              "CALL=$(( $(cat \"$STATE/calls\" 2>/dev/null || echo 0) + 1 ))\n"
              "echo $CALL >\"$STATE/calls\"\n" +
                  body);
  return withProgramAsMsort(state() / "fake-msort");
}

Launch RunDirTest::withWrappedShell(const std::string& after) {
  fs::path bin = dir_ / "shellbin";
  fs::create_directories(bin);
  fs::create_directories(state());
  // The status is saved before `after` runs, so its commands do not change what the caller sees
  // unless they exit themselves.
  writeScript(bin / "wrapped-shell", "\"$REAL_SHELL\" \"$@\"\nstatus=$?\n" + after + "\nexit $status\n");
  Launch l = launch();
  l.environment["COMSPEC"] = (bin / "wrapped-shell").string();
  l.environment["REAL_SHELL"] = binPath("morvix-shell");
  l.environment["STATE"] = state().string();
  return l;
}

void RunDirTest::threeValueLogs() {
  auto line = [](int i) {
    std::string n = std::to_string(i);
    return recordLine("h" + n + "|i" + n + "|u" + n + "|z|m" + n + " /p" + n + " v" + n + "|s" + n +
                      "|b" + n + "|r" + n + "|a" + n + "|") +
           "\r\n";
  };
  // Values arrive as 2, 1, 3, in neither sort order; "short" has no bars and adds no value.
  log("A.QBL", line(2) + line(1));
  log("B.QBL", "short\r\n" + line(3));
}

void RunDirTest::expectStartRecordOnly(const std::string& before) {
  std::string runLog = file("morvix.log");
  // Also stops a log shorter than `before`, for which substr below would throw.
  ASSERT_EQ(runLog.compare(0, before.size(), before), 0);
  std::vector<std::string> lines = splitCrLf(runLog.substr(before.size()));
  ASSERT_EQ(lines.size(), 2u) << runLog;
  EXPECT_EQ(lines[0], "===");
  EXPECT_EQ(lines[1].rfind("Start ", 0), 0u);
}

}  // namespace morvix::reliability
