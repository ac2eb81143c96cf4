#include "platform/clock.h"

#include <sys/time.h>

#include <ctime>

#include "platform/system_calls.h"

namespace morvix::platform {
namespace {

class SystemClock final : public Clock {
 public:
  CalendarDate today() override {
    std::tm local = localNow(nullptr);
    return CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }

  ClockTime now() override {
    long micros = 0;
    std::tm local = localNow(&micros);
    return ClockTime{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(micros / 10000)};
  }

 private:
  static std::tm localNow(long* micros) {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    if (micros) *micros = tv.tv_usec;
    std::tm local{};
    std::time_t seconds = tv.tv_sec;
    ::localtime_r(&seconds, &local);
    return local;
  }
};

Clock* gClock = nullptr;

}  // namespace

Clock& clock() {
  static SystemClock system;
  return gClock ? *gClock : system;
}

void setClock(Clock* c) { gClock = c; }

void pauseFor(int milliseconds) {
  struct timespec pause {
    milliseconds / 1000, (milliseconds % 1000) * 1000L * 1000L
  };
  // Not repeated after a signal: the wait is only a pause, and a signal
  // that ends it early (an interrupt) harms nothing.
  sys::nanosleep(&pause);
}

}  // namespace morvix::platform
