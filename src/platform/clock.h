// The clock: the local date and the local time, read by separate queries,
// and a pause.
#ifndef MORVIX_PLATFORM_CLOCK_H_
#define MORVIX_PLATFORM_CLOCK_H_

namespace morvix::platform {

struct CalendarDate {
  int year;   // e.g. 2008
  int month;  // 1 to 12
  int day;    // 1 to 31
};

struct ClockTime {
  int hour;        // 0 to 23
  int minute;      // 0 to 59
  int second;      // 0 to 59
  int hundredths;  // 0 to 99
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual CalendarDate today() = 0;
  virtual ClockTime now() = 0;
};

Clock& clock();
// Puts `clock` in force; nullptr puts the system's back.
void setClock(Clock* clock);

// Waits `milliseconds`; a signal ends the wait early.
void pauseFor(int milliseconds);

}  // namespace morvix::platform

#endif  // MORVIX_PLATFORM_CLOCK_H_
