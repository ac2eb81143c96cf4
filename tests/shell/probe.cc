// A stand-in outside program for the interpreter's tests: writes its arguments as "[arg]",
// a line with the environment entry MORVIX_PROBE, then copies standard input to standard
// output.
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) out += std::string("[") + argv[i] + "]";
  const char* probe = std::getenv("MORVIX_PROBE");
  out += std::string("\nMORVIX_PROBE=") + (probe != nullptr ? probe : "(none)") + "\n";
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return write(STDOUT_FILENO, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
}
