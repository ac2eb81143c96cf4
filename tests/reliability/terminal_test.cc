// A run on a terminal: after the failure report comes the key prompt, in
// UTF-8 where the locale says so; keys typed before the prompt are discarded
// and do not answer it; one key ends the run with exit status 0, and the
// terminal's settings are as before.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "reliability.h"

namespace morvix::reliability {
namespace {

using ::testing::HasSubstr;

class TerminalTest : public RunDirTest {
 protected:
  // Whether the process sleeps in a call that waits for input: read, poll,
  // select, pselect6 or ppoll.
  static bool waitsForInput(pid_t pid) {
    const int call = systemCallOf(pid);
    return call == 0 || call == 7 || call == 23 || call == 270 || call == 271;
  }
};

struct Locale {
  const char* name;
  std::string prompt;
};

TEST_F(TerminalTest, KeyPromptAfterTheReport) {
  if (!fileExists("/proc/self/syscall")) GTEST_SKIP() << "needs /proc/<pid>/syscall";
  const Locale cases[] = {
      // clang-format off
      {"C.UTF-8", "Beliebige Taste zum Fortsetzen dr\xc3\xbc" "cken"},
      {"C", "Beliebige Taste zum Fortsetzen dr\x81" "cken"},
      // clang-format on
  };
  for (const Locale& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logs());
    fs::create_directory(logs());
    fs::remove_all(state());
    fs::path gate = dir_ / "gate";
    fs::remove(gate);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // No logs: the first sort waits at the gate and leaves nothing; error 62.
    Launch l = withFakeMsort("cat \"" + gate.string() + "\" >/dev/null\nexit 0\n");
    l.environment["LC_ALL"] = c.name;
    l.environment["LANG"] = c.name;
    // The terminal as a terminal window sets it up: LF shown as CR LF.
    TerminalRun run(l, /*bytesAsShown=*/false);

    // While the sort waits, keys are typed ahead.
    int gateFd = ::open(gate.c_str(), O_WRONLY);
    ASSERT_GE(gateFd, 0);
    run.type("abc");
    ASSERT_TRUE(run.readUntil("abc"));  // echoed: in the input queue
    ::close(gateFd);
    ASSERT_TRUE(run.readUntil(c.prompt)) << run.shown();
    EXPECT_THAT(run.shown(), HasSubstr("Eingabe nach Dateiende in Zeile"));
    // The typed-ahead keys are discarded, and the program waits for a key.
    ASSERT_TRUE(waitFor([&] { return run.typedAhead() == 0 && waitsForInput(run.pid()); }));
    EXPECT_FALSE(run.exited()) << "answered by a key typed ahead";
    run.type("x");
    RunResult r = run.wait();
    EXPECT_EQ(r.exitStatus, 0);
    std::string afterPrompt = r.console.substr(r.console.find(c.prompt) + c.prompt.size());
    EXPECT_EQ(afterPrompt, "\r\r\n")
        << "the key is not echoed";  // CR LF, LF made CR LF by the terminal
    const struct termios after = run.settings();
    const struct termios& before = run.settingsAtStart();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  }
}

}  // namespace
}  // namespace morvix::reliability
