#include "reliability.h"

#include "support/temp_dir.h"

namespace morvix::reliability {

bool msortEndsWith(int status, const std::function<bool()>& inChild, const std::string& to) {
  // As the program runs it: standard input from a regular file.
  test::TempDir dir("morvix-msort-status");
  writeFile(dir / "in", "b\r\na\r\n");
  Launch l;
  l.program = "msort";
  l.input = test::Stream::file(dir / "in");
  l.output = test::Stream::file(to);
  l.errors = test::Stream::file("/dev/null");
  l.inChild = inChild;
  return runToEnd(l).exitStatus == status;
}

}  // namespace morvix::reliability
