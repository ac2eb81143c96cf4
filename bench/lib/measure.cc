// Runs one command and reports what it cost: wall time, CPU time (user +
// sys of the command and every descendant it waited for) and the largest
// resident set of any single one of those processes.  A separate small
// program, because a child forked from a large process (the Python harness)
// inherits that process's resident set as its high-water mark.
//
// Usage: measure REPORT COMMAND [ARGS...]
// Writes "WALL_S CPU_S MAXRSS_KIB EXIT_STATUS" to REPORT; exits with 0, or
// with 127 when the command could not be started.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure REPORT COMMAND [ARGS...]\n");
    return 2;
  }
  double start = now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("measure: fork");
    return 127;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "measure: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measure: wait4");
      return 127;
    }
  }
  double wall = now() - start;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::perror("measure: report");
    return 127;
  }
  std::fprintf(report, "%.3f %.3f %ld %d\n", wall,
               seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss, code);
  if (std::fclose(report) != 0) {
    std::perror("measure: report");
    return 127;
  }
  return 0;
}
