/*
 * Carries one run from the banner to the closing record of the run log, each step relying on those
 * before it. The name table is loaded from the listing, and the ten value files are opened before
 * the first log is read, since the reader writes into them. Loading the table also uses channel 1,
 * so it has to be finished before those files take channels 1 to 10. The exact line count summed
 * over the logs goes on to the reduction.
 */
#include "run/run_main.h"

#include <cstdint>
#include <cstdio>

#include "basis/channels.h"
#include "basis/commands.h"
#include "basis/failure.h"
#include "basis/number.h"
#include "basis/print.h"
#include "basis/workers.h"
#include "frequency/reduction.h"
#include "platform/clock.h"
#include "records/log_reading.h"
#include "run/log_list.h"

namespace morvix {
namespace {

// Both numbers lie outside 1 to 10, which the value files hold while the logs are read.
constexpr int kLogChannel = 31;
constexpr int kRunLogChannel = 36;
constexpr const char* kRunLog = "morvix.log";
constexpr const char* kMakersNotice = "(c) 2007 Morvix-Entwickler. ";
constexpr const char* kWebAddress = "https://morvix.example.org/doku/";

Text twoDigits(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", n);
  return buffer;
}

void printBanner() {
  printText("", true);
  checkInterrupt();
  printText("Morvix - Logs von Quobal analysieren.", true);
  checkInterrupt();
  printText(concat(concat(concat(kMakersNotice, "Version "), kVersionText), " vom 09. Juli 2007."),
            true);
  checkInterrupt();
  printText(concat("Siehe auch ", kWebAddress), true);
  checkInterrupt();
}

// Opens for appending and closes again for each record, so the earlier records stay and the
// channel is not held between start and end.
void writeRunLogRecord(bool start) {
  openAppend(kRunLog, kRunLogChannel);
  checkInterrupt();
  Text stamp = concat(concat(dateText(), " "), timeText());
  if (start) {
    printText(kRunLogChannel, "===", true);
    checkInterrupt();
    printText(kRunLogChannel, concat("Start ", stamp), true);
  } else {
    printText(kRunLogChannel, concat("End ", stamp), true);
  }
  checkInterrupt();
  closeChannel(kRunLogChannel);
  checkInterrupt();
}

void openChannelValueFiles() {
  for (float k = 1; k <= 10; k = addNumbers(k, 1)) {
    openOutput(concat("morvix.", midPart(numberText(k), 2)), toWhole(k));
    checkInterrupt();
  }
}

// The per-file frame of every log file; returns the exact total line count.
// The lines of a log are read on the cores the process may use
// (records/log_reading.h), with what a user sees unchanged; on one core line
// by line, which is as fast there (docs/performance.md).
std::uint64_t readLogFiles(float n, NameTable& table) {
  float total = 0;
  std::uint64_t exactTotal = 0;
  const int cores = usableCores();
  LogReader reader(cores > 1 ? cores : 0);
  for (float i = 1; i <= n; i = addNumbers(i, 1)) {
    const Text& name = table[static_cast<std::size_t>(toWhole(i))];
    openInput(name, kLogChannel);
    checkInterrupt();
    printText(name, false);
    checkInterrupt();
    LogLines fileLines = reader.readLog(kLogChannel);
    // Single precision holds whole numbers without gaps only up to 16,777,216, where adding 1
    // changes nothing; the integer sum is therefore the one returned.
    exactTotal += fileLines.exact;
    total = addNumbers(total, fileLines.counted);
    checkInterrupt();
    printText(" (", false);
    checkInterrupt();
    printText(concat(midPart(numberText(fileLines.counted), 2), ")."), true);
    checkInterrupt();
    closeChannel(kLogChannel);
    checkInterrupt();
  }
  return exactTotal;
}

void runSequence() {
  checkInterrupt();
  printBanner();
  // Two runs in one directory would overwrite each other's work files: the
  // second one ends before it touches a file.
  lockWorkingDirectory();
  checkInterrupt();
  float n = listLogFiles();
  checkInterrupt();
  writeRunLogRecord(/*start=*/true);
  NameTable table;
  // From here n is the number of names loaded, which keeps the loop over the logs to filled
  // entries.
  n = loadNameTable(n, table);
  checkInterrupt();
  openChannelValueFiles();
  std::uint64_t total = readLogFiles(n, table);
  reduceChannels(total);
  checkInterrupt();
  removeFile("morvix.msr");
  checkInterrupt();
  writeRunLogRecord(/*start=*/false);
}

}  // namespace

Text dateText() {
  platform::CalendarDate date = platform::clock().today();
  // For 2007 this is 107, which picks "20", and 2007 % 100 gives "07"; 1999 gives 99 and so "19"
  // and "99".
  int sinceCentury = date.year - 1900;
  Text century = sinceCentury < 100 ? "19" : "20";
  return twoDigits(date.month) + "-" + twoDigits(date.day) + "-" + century +
         twoDigits(date.year % 100);
}

Text timeText() {
  platform::ClockTime time = platform::clock().now();
  int hour = time.hour, minute = time.minute, second = time.second;
  // Rounds to the nearest second. Seconds are carried before minutes because the first carry can
  // make the second one due: 10:59:59.50 becomes 11:00:00.
  if (time.hundredths >= 50) ++second;
  if (second == 60) {
    second = 0;
    ++minute;
  }
  if (minute == 60) {
    minute = 0;
    ++hour;
  }
  return twoDigits(hour) + ":" + twoDigits(minute) + ":" + twoDigits(second);
}

int runMain() {
  startRun();
  return runGuarded(runSequence);
}

}  // namespace morvix
