#include "basis/print.h"

#include <new>
#include <string>

#include "basis/channels.h"
#include "basis/number.h"
#include "platform/console.h"

namespace morvix {
namespace {

// The console state, owned by this module.
struct ConsoleState {
  bool terminal = false;
  int column = 0;
  int target = 0;  // 0: the console; else the selected output channel
  std::string pending;
};

ConsoleState gConsole;

constexpr std::size_t kConsoleBlock = 64 * 1024;

void emit(std::string_view bytes) {
  try {
    gConsole.pending.append(bytes);
  } catch (const std::bad_alloc&) {
    // Out of memory the console still has to carry the failure report:
    // the bytes go out unbuffered, in order.
    flushConsole();
    platform::console().write(bytes.data(), bytes.size());
    return;
  }
  if (gConsole.pending.size() >= kConsoleBlock) flushConsole();
}

void emitLineEnd() {
  emit("\r\n");
  gConsole.column = 0;
}

// The item's bytes on the console: CR or LF inside it is a whole line end,
// and on a terminal a line goes on on the next row after column 80.
void emitItem(std::string_view item) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < item.size(); ++i) {
    char c = item[i];
    if (c == '\r' || c == '\n') {
      emit(item.substr(start, i - start));
      emitLineEnd();
      start = i + 1;
      continue;
    }
    ++gConsole.column;
    if (gConsole.terminal && gConsole.column == kConsoleWidth) gConsole.column = 0;
  }
  emit(item.substr(start));
}

void printItem(std::string_view item, bool lineEnd, SourcePlace where) {
  if (gConsole.target != 0) {
    int ch = gConsole.target;
    if (lineEnd) {
      writeLineToChannel(ch, item, where);
      gConsole.target = 0;
    } else {
      writeToChannel(ch, item, where);
    }
    return;
  }
  int length = static_cast<int>(item.size());
  if (gConsole.column > 0 && length > kConsoleWidth - gConsole.column) emitLineEnd();
  emitItem(item);
  if (lineEnd) emitLineEnd();
  // A person watching a terminal sees each item as it comes.
  if (gConsole.terminal) flushConsole();
}

}  // namespace

void startConsole() {
  gConsole.terminal = platform::console().outputIsTerminal();
  gConsole.column = 0;
  gConsole.target = 0;
  gConsole.pending.clear();
  try {
    gConsole.pending.reserve(kConsoleBlock + 4096);
  } catch (const std::bad_alloc&) {
    // Without room for the block the console writes in smaller pieces.
  }
}

void selectOutput(int ch, SourcePlace where) {
  checkOutputChannel(ch, where);
  gConsole.target = ch;
}

void printText(std::string_view t, bool lineEnd, SourcePlace where) {
  printItem(t, lineEnd, where);
}

void printNumber(float x, bool lineEnd, SourcePlace where) {
  Text item = numberText(x);
  item.push_back(' ');
  printItem(item, lineEnd, where);
}

void printText(int ch, std::string_view t, bool lineEnd, SourcePlace where) {
  selectOutput(ch, where);
  if (lineEnd) {
    // The whole statement: the line to the channel, and the console is the
    // target again.
    writeLineToChannel(ch, t, where);
    gConsole.target = 0;
    return;
  }
  printItem(t, lineEnd, where);
}

int consoleColumn() { return gConsole.column; }

void writeConsoleRaw(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      gConsole.column = 0;
    } else {
      ++gConsole.column;
    }
  }
  emit(bytes);
}

void flushConsole() {
  if (gConsole.pending.empty()) return;
  platform::console().write(gConsole.pending.data(), gConsole.pending.size());
  gConsole.pending.clear();
}

}  // namespace morvix
