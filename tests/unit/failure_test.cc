// The ends of a run: the failure report, the interrupt ending, the key
// prompt, and the closing of channels in endRun.
#include "basis/failure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <new>
#include <string>

#include "basis/channels.h"
#include "basis/print.h"
#include "platform/keyboard.h"
#include "support/failure_report.h"
#include "support/fault_files.h"
#include "support/files.h"
#include "support/unit.h"

namespace morvix {
namespace {

using test::kReportTail;
using test::maskLocations;
using test::readFile;
namespace report = test::report;

// The address is printed as two groups of four upper-case hex digits, the high 16 bits first, with
// leading zeros kept: 0x5 gives 0000:0005. The first case spells out the entire text, so it does
// not depend on the shared report constants.
TEST(FailureReport, ByteForByte) {
  EXPECT_EQ(failureReport(62, 0x1A2B0FB8u),
            "\r\nEingabe nach Dateiende in Zeile Keine Zeilennummer in Modul MORVIX   an Adresse "
            "1A2B:0FB8\r\n");
  EXPECT_EQ(failureReport(55, 0x5u), "\r\n" + report::kAlreadyOpen + kReportTail + "0000:0005\r\n");
  EXPECT_EQ(failureReport(200, 0xABCDEF01u),
            "\r\n" + report::kNoText + kReportTail + "ABCD:EF01\r\n");
}

// The program's texts against the tests' own list of them: every number
// the list holds, and some without a text (the list gives report::kNoText).
TEST(FailureReport, ErrorTextsInCodePage437) {
  for (int number : {5, 6, 7, 9, 14, 25, 52, 53, 55, 57, 61, 62, 64, 67, 68, 70, 75, 76}) {
    // Guards the next check: if the tests' list lacked the number, both sides could be the "no
    // text" entry and would still compare equal.
    EXPECT_NE(test::reportText(number), report::kNoText) << number;
    EXPECT_EQ(errorText(number), test::reportText(number)) << number;
  }
  for (int number : {0, 8, 255}) EXPECT_EQ(errorText(number), report::kNoText) << number;
}

class EndingTest : public test::RunStateTest {};

// runGuarded turns the raised error into a report and still returns 0. The line for channel 3 is
// on disk afterwards and the channel is no longer open, so the ending closes what the run had
// opened. Addresses are masked because they depend on where the error was raised.
TEST_F(EndingTest, RunErrorOnARedirectedConsole) {
  int status = runGuarded([] {
    printText("B.QBL", false);
    openOutput("out.txt", 3);
    printText(3, "kept", true);
    raiseRunError(kFileNotFound);
  });
  EXPECT_EQ(status, 0);
  // The report is the last line, and no key is asked for.
  EXPECT_EQ(maskLocations(consoleBytes()), "B.QBL" + maskLocations(failureReport(53, 0)));
  EXPECT_EQ(readFile("out.txt"), "kept\r\n");
  EXPECT_FALSE(isFileOpen("anything"));
  EXPECT_RUN_ERROR(52, [] { checkOutputChannel(3); });
}

// The report brings its own leading line end, even when the cursor is already at the start of a
// line, so an empty line separates it from the text before.
TEST_F(EndingTest, ReportStartsAnEmptyLineOnAFreshLine) {
  runGuarded([] {
    printText("line", true);
    raiseRunError(kInputPastEnd);
  });
  // rfind with position 0 can match only at the very beginning, so this is a "starts with" test
  // that leaves the address unchecked.
  EXPECT_EQ(consoleBytes().rfind("line\r\n" + test::reportStart(report::kPastEnd), 0), 0u);
}

TEST_F(EndingTest, NormalEndWritesNothingMore) {
  int status = runGuarded([] { printText("done", false); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(consoleBytes(), "done");
}

TEST_F(EndingTest, AFailingCloseInEndRunAddsOneReport) {
  test::FaultFiles disk;
  platform::setFiles(&disk);
  int status = runGuarded([&] {
    openOutput("a.txt", 1);
    openOutput("b.txt", 2);
    printText(1, "a", true);
    // Added only after the line was printed to channel 1. The line is still buffered then, so the
    // fault strikes when the ending closes the channel, after the first report is out.
    disk.add({.kind = test::CallKind::kWrite, .error = ENOSPC, .fromThenOn = true});
    raiseRunError(kInputPastEnd);
  });
  EXPECT_EQ(status, 0);
  // Channel 1 cannot write its line; channel 2 has nothing to write and
  // closes all the same.
  EXPECT_EQ(maskLocations(consoleBytes()),
            maskLocations(failureReport(62, 0) + failureReport(61, 0)));
  // Error 52 from both shows that the failed close released channel 1 too and did not keep channel
  // 2 from being closed.
  EXPECT_RUN_ERROR(52, [] { checkOutputChannel(1); });
  EXPECT_RUN_ERROR(52, [] { checkOutputChannel(2); });
}

// A signal only records a request; the run goes on until checkInterrupt finds it. The first check,
// with nothing pending, simply returns.
TEST_F(EndingTest, InterruptEndsTheRunAtTheNextCheck) {
  ASSERT_FALSE(platform::interruptRequested());
  bool reachedAfterCheck = false;
  int status = runGuarded([&] {
    checkInterrupt();
    printText("Name.QBL", false);
    openOutput("morvix.1", 1);
    printText(1, "value", true);
    std::raise(SIGINT);
    // The second signal must neither kill the process nor count twice: one ending text is
    // expected.
    std::raise(SIGINT);
    EXPECT_TRUE(platform::interruptRequested());
    printText("Frag1: x", true);  // the step in progress completes
    checkInterrupt();
    reachedAfterCheck = true;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(reachedAfterCheck);
  // The ending also clears the request, which would otherwise stop a following run at its first
  // check.
  EXPECT_FALSE(platform::interruptRequested());
  EXPECT_EQ(consoleBytes(), "Name.QBLFrag1: x\r\n*Unterbrochen*");
  EXPECT_EQ(readFile("morvix.1"), "value\r\n");
}

// SIGTERM is handled like SIGINT. The ending text adds no line break of its own, unlike the
// failure report, so it follows the name directly.
TEST_F(EndingTest, InterruptDirectlyBehindTheConsoleLine) {
  runGuarded([] {
    printText("Name.QBL", false);
    std::raise(SIGTERM);
    checkInterrupt();
  });
  EXPECT_EQ(consoleBytes(), "Name.QBL*Unterbrochen*");
}

// An exception that did not come from raiseRunError is also caught and ends in an ordinary report.
TEST_F(EndingTest, LackOfMemoryEndsWithSeven) {
  runGuarded([] { throw std::bad_alloc(); });
  EXPECT_EQ(consoleBytes().find(test::reportStart(report::kMemory)), 0u);
}

TEST_F(EndingTest, Utf8TerminalShowsTheUmlautsInUtf8) {
  struct Case {
    bool utf8;
    // The literals below are split after the hex escapes because 'f' is itself a hex digit:
    // unsplit, the escape would swallow the start of "ffnet".
    const char* text;
  };
  // clang-format off
  const Case cases[] = {{true, "Datei bereits ge\xC3\xB6" "ffnet in "},
                        {false, "Datei bereits ge\x94" "ffnet in "}};
  // clang-format on
  for (const Case& c : cases) {
    // Input redirected, so no key is waited for.
    console_.setTerminal(false, true, c.utf8);
    // The run is restarted after the terminal kind is set, so that it begins with the new
    // settings; the later tests keep this order.
    restartRun();
    runGuarded([] { raiseRunError(kFileAlreadyOpen); });
    EXPECT_EQ(consoleBytes().find(std::string("\r\n") + c.text), 0u) << c.utf8;
  }
}

// Only the program's own texts are converted for a UTF-8 terminal. The byte 0x94 printed here
// stays a single byte, while the same character in a report comes out as C3 B6.
TEST_F(EndingTest, UnchangedLogBytesOnAUtf8Terminal) {
  console_.setTerminal(false, true, true);
  restartRun();
  runGuarded([] {
    printText("\x84\x94", false);
    raiseRunError(kFileNotFound);
  });
  EXPECT_EQ(consoleBytes().rfind("\x84\x94" + test::reportStart(report::kNotFound), 0), 0u);
}

// Standard input as a pipe that holds one key, for the key prompt.
class KeyOnStandardInput {
 public:
  // The write end is closed once the key is in, so a reader gets one byte and then end of file and
  // does not wait. If no pipe can be made, standard input stays as it was.
  KeyOnStandardInput() {
    saved_ = ::dup(STDIN_FILENO);
    int fds[2];
    if (::pipe(fds) != 0) return;
    (void)::write(fds[1], "k", 1);
    ::close(fds[1]);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  // Puts the original input back; dup2 also closes the pipe's last read end.
  ~KeyOnStandardInput() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  // Whether the key is still unread.
  static bool keyLeft() {
    // Asking consumes the key, so a second call returns false.
    char c;
    return ::read(STDIN_FILENO, &c, 1) == 1;
  }

 private:
  int saved_ = -1;
};

TEST_F(EndingTest, KeyPromptOnAnInteractiveConsole) {
  struct Case {
    bool utf8;
    const char* prompt;
  };
  // clang-format off
  const Case cases[] = {{false, "Beliebige Taste zum Fortsetzen dr\x81" "cken"},
                        {true, "Beliebige Taste zum Fortsetzen dr\xC3\xBC" "cken"}};
  // clang-format on
  for (const Case& c : cases) {
    // Built anew in each turn, because the prompt uses up the single key.
    KeyOnStandardInput key;
    console_.setTerminal(true, true, c.utf8);
    restartRun();
    int status = runGuarded([] {
      printText("x", false);
      raiseRunError(kInputPastEnd);
    });
    EXPECT_EQ(status, 0);
    // The report already ends its line, so the "\r\n" before the prompt produces an empty line
    // between them.
    EXPECT_EQ(maskLocations(consoleBytes()),
              "x" + maskLocations(failureReport(62, 0)) + "\r\n" + c.prompt + "\r\n")
        << c.utf8;
    EXPECT_FALSE(KeyOnStandardInput::keyLeft()) << "the key was read";
  }
}

// A prompt needs both input and output to be terminals. Here only the input counts as one, so the
// key must still be there afterwards.
TEST_F(EndingTest, NoPromptWhenOnlyOutputIsRedirected) {
  KeyOnStandardInput key;
  console_.setTerminal(true, false, false);
  restartRun();
  runGuarded([] { raiseRunError(kInputPastEnd); });
  EXPECT_EQ(maskLocations(consoleBytes()), maskLocations(failureReport(62, 0)));
  EXPECT_TRUE(KeyOnStandardInput::keyLeft());
}

}  // namespace
}  // namespace morvix
