/*
 * Turns each channel's value file into a frequency list by sorting, counting runs and sorting
 * again, with files on disk carrying the data between steps.
 */
#include "frequency/reduction.h"

#include "basis/channels.h"
#include "basis/commands.h"
#include "basis/failure.h"
#include "basis/number.h"
#include "basis/print.h"
#include "frequency/counter.h"

namespace morvix {

void reduceChannels(std::uint64_t totalLineCount) {
  constexpr int kCountChannel = 19;
  // One width taken from the total makes text order match numeric order: with 12345 lines, a run
  // of 42 gets three leading blanks.
  int width = countWidthOf(totalLineCount);
  checkInterrupt();
  for (float k = 1; k <= 10; k = addNumbers(k, 1)) {
    int ch = toWhole(k);
    Text suffix = midPart(numberText(k), 2);
    checkInterrupt();
    printText("Kanal", false);
    printNumber(k, true);
    checkInterrupt();
    // Closed first, so the sort reads the complete file and the channel number is free for reading
    // morvix.msr.
    closeChannel(ch);
    checkInterrupt();
    runCommand(concat(concat("msort <morvix.", suffix), " >morvix.msr"), CommandKind::kSort);
    checkInterrupt();
    openInput("morvix.msr", ch);
    checkInterrupt();
    // This replaces the value file, whose lines now live sorted in morvix.msr.
    openOutput(concat("morvix.", suffix), kCountChannel);
    checkInterrupt();
    countRuns(ch, kCountChannel, width);
    checkInterrupt();
    closeChannel(ch);
    closeChannel(kCountChannel);
    checkInterrupt();
    runCommand(
        concat(concat(concat(concat("msort -r <morvix.", suffix), " >morvix."), suffix), "s"),
        CommandKind::kSort);
    checkInterrupt();
    removeFile(concat("MORVIX.", suffix));
    checkInterrupt();
  }
}

}  // namespace morvix
