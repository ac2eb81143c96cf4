#include "frequency/counter.h"

#include "basis/channels.h"
#include "basis/failure.h"
#include "basis/number.h"
#include "basis/print.h"

namespace morvix {
namespace {

// Fills the previous value before the first line; it never reaches a file.
constexpr std::string_view kSentinel = " 356 64265 65 u75u75u 75u6758 572 1 7246767 4";

// The count line into `line`, reusing its storage.
void buildCountLine(Text& line, std::uint64_t runLength, std::string_view value, int width) {
  Text count = wholeCountText(runLength);
  std::size_t w = static_cast<std::size_t>(width);
  line.assign(w > count.size() ? w - count.size() : 0, ' ');
  line.append(count.size() > w ? std::string_view(count).substr(count.size() - w) : count);
  line.push_back(' ');
  line.append(value);
}

void writeCountLine(int out, Text& line, std::uint64_t runLength, std::string_view value,
                    int width) {
  buildCountLine(line, runLength, value, width);
  printText(out, line, true);
}

}  // namespace

int countWidthOf(std::uint64_t totalLineCount) {
  return textLength(wholeCountText(totalLineCount)) - 1;
}

Text formatCountLine(std::uint64_t runLength, std::string_view value, int width) {
  Text line;
  buildCountLine(line, runLength, value, width);
  if (line.size() > static_cast<std::size_t>(kMaxTextLength)) raiseRunError(kIllegalFunctionCall);
  return line;
}

float countRuns(int in, int out, int width) {
  std::uint64_t runLength = 0;
  float distinct = 1;
  Text previous(kSentinel);
  Text spill;
  Text countLine;
  checkInterrupt();
  for (;;) {
    // The line is looked at where it stands; only a new value is copied.
    std::string_view current = readLineView(in, spill);
    checkInterrupt();
    if (!sameText(current, previous)) {
      if (runLength > 0) {
        writeCountLine(out, countLine, runLength, previous, width);
        distinct = addNumbers(distinct, 1);
      }
      runLength = 1;
      assignText(previous, current);
    } else {
      ++runLength;
    }
    // Equal lines that follow in the buffer are counted in one go.
    runLength += skipLinesEqualTo(in, previous);
    checkInterrupt();
    if (atEnd(in)) break;
    checkInterrupt();
  }
  printText("mit", false);
  printNumber(distinct, false);
  printText(" verschiedenen Eintraegen.", true);
  checkInterrupt();
  writeCountLine(out, countLine, runLength, previous, width);
  return distinct;
}

}  // namespace morvix
