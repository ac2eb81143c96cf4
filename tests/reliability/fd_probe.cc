// Stands in for msort: appends to the file named by FD_REPORT one line per
// descriptor it was started with ("<fd> <target>"), then a line "--", and
// becomes the program named by REAL_MSORT with the same arguments.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

int main(int, char** argv) {
  const char* report = std::getenv("FD_REPORT");
  const char* real = std::getenv("REAL_MSORT");
  if (!report || !real) return 2;
  std::string lines;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 2;
  int own = ::dirfd(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || std::atoi(name.c_str()) == own) continue;
    char target[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    lines += name + " " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
  }
  ::closedir(dir);
  lines += "--\n";
  int fd = ::open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) {
    return 2;
  }
  ::close(fd);
  argv[0] = const_cast<char*>(real);
  ::execv(real, argv);
  return 127;
}
