// A run on a terminal: after the failure report comes the key prompt, in
// UTF-8 where the locale says so; keys typed before the prompt are discarded
// and do not answer it; one key ends the run with exit status 0, and the
// terminal's settings are as before.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>

#include "fixture.h"

extern char** environ;

namespace morvix::reliability {
namespace {

using ::testing::HasSubstr;

class TerminalTest : public RunDirTest {
 protected:
  // Reads what the terminal shows until `until` appears or the program ends.
  static bool readUntil(int master, std::string& shown, const std::string& until) {
    while (shown.find(until) == std::string::npos) {
      struct pollfd p {master, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return false;
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // What the terminal still holds after the program has ended.
  static void drain(int master, std::string& shown) {
    struct pollfd p {master, POLLIN, 0};
    char buffer[4096];
    ssize_t n;
    while (::poll(&p, 1, 0) > 0 && (n = ::read(master, buffer, sizeof buffer)) > 0) {
      shown.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Whether the process sleeps in a call that waits for input.
  static bool waitsForInput(pid_t pid) {
    std::istringstream syscall(readFile("/proc/" + std::to_string(pid) + "/syscall"));
    int number = -1;
    syscall >> number;
    return number == 0 || number == 7 || number == 23 || number == 270 || number == 271;
  }
};

struct Locale {
  const char* name;
  std::string prompt;
};

TEST_F(TerminalTest, KeyPromptAfterTheReport) {
  if (!fileExists("/proc/self/syscall")) GTEST_SKIP() << "needs /proc/<pid>/syscall";
  const Locale cases[] = {
      {"C.UTF-8", "Beliebige Taste zum Fortsetzen dr\xc3\xbc" "cken"},
      {"C", "Beliebige Taste zum Fortsetzen dr\x81" "cken"},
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
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before {};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string key = entry.substr(0, entry.find('='));
      if (key != "COMSPEC" && !l.environment.count(key)) env.push_back(entry);
    }
    for (const auto& [key, value] : l.environment) env.push_back(key + "=" + *value);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = l.program;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(slave, fd);
      ::close(master);
      ::close(slave);
      if (::chdir(logs().c_str()) != 0) ::_exit(125);
      char* argv[] = {program.data(), nullptr};
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(126);
    }

    std::string shown;
    // While the sort waits, keys are typed ahead.
    int gateFd = ::open(gate.c_str(), O_WRONLY);
    ASSERT_GE(gateFd, 0);
    ASSERT_EQ(::write(master, "abc", 3), 3);
    ASSERT_TRUE(readUntil(master, shown, "abc"));  // echoed: in the input queue
    ::close(gateFd);
    ASSERT_TRUE(readUntil(master, shown, c.prompt)) << shown;
    EXPECT_THAT(shown, HasSubstr("Eingabe nach Dateiende in Zeile"));
    // The typed-ahead keys are discarded, and the program waits for a key.
    ASSERT_TRUE(waitFor([&] {
      int queued = -1;
      return ::ioctl(slave, FIONREAD, &queued) == 0 && queued == 0 && waitsForInput(pid);
    }));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "answered by a key typed ahead";
    ASSERT_EQ(::write(master, "x", 1), 1);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    drain(master, shown);
    std::string afterPrompt = shown.substr(shown.find(c.prompt) + c.prompt.size());
    EXPECT_EQ(afterPrompt, "\r\r\n") << "the key is not echoed";  // CR LF, LF made CR LF by the terminal
    struct termios after {};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    ::close(master);
    ::close(slave);
  }
}

}  // namespace
}  // namespace morvix::reliability
