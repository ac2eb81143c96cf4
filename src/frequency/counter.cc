#include "frequency/counter.h"

#include "basis/channels.h"
#include "basis/failure.h"
#include "basis/number.h"
#include "basis/print.h"
#include "frequency/chunked_count.h"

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

void writeCountLine(int out, Text& line, std::uint64_t runLength, std::string_view value, int width,
                    SourcePlace where) {
  buildCountLine(line, runLength, value, width);
  printText(out, line, true, where);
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
  // The step a failed write of a count line is reported at, whichever pass
  // wrote it.
  const SourcePlace writeStep;
  CountState state{Text(kSentinel), 0, 1};
  Text spill;
  Text countLine;
  checkInterrupt();
  // A large file is counted in chunks on several threads; what that pass
  // leaves (a chunk it does not take) is counted here, line by line.
  ChunkedOutcome chunked = countInChunks(in, out, width, state, writeStep);
  if (!chunked.done) {
    // Taking over behind lines already counted, the pass asks first whether
    // any is left, as it does after every line.
    bool resumed = chunked.resumeAt > 0;
    if (resumed) continueInputAt(in, chunked.resumeAt);
    for (;;) {
      if (!resumed) {
        // The line is looked at where it stands; only a new value is copied.
        std::string_view current = readLineView(in, spill);
        checkInterrupt();
        if (!sameText(current, state.previous)) {
          if (state.runLength > 0) {
            writeCountLine(out, countLine, state.runLength, state.previous, width, writeStep);
            state.distinct = addNumbers(state.distinct, 1);
          }
          state.runLength = 1;
          assignText(state.previous, current);
        } else {
          ++state.runLength;
        }
        // Equal lines that follow in the buffer are counted in one go.
        state.runLength += skipLinesEqualTo(in, state.previous);
        checkInterrupt();
      }
      resumed = false;
      if (atEnd(in)) break;
      checkInterrupt();
    }
  }
  printText("mit", false);
  printNumber(state.distinct, false);
  printText(" verschiedenen Eintraegen.", true);
  checkInterrupt();
  writeCountLine(out, countLine, state.runLength, state.previous, width, writeStep);
  return state.distinct;
}

}  // namespace morvix
