// The clock: local date and time of day, a steady count of milliseconds,
// and delays.  The local time is what is shown; the steady count is what
// time limits are measured with, since daylight saving or a sysop setting
// the wall clock cannot move it.  The host clock reads the system's local
// time and its boot-time clock and sleeps with nanosleep; the virtual clock
// used by tests starts at a given moment and advances only when the program
// sleeps or idles (console/virtual_clock.h).
#pragma once

#include <cstdint>

namespace qx {

struct DateTime {
  int year = 1992, month = 3, day = 7;  // full year, 1..12, 1..31
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() = 0;
  // Milliseconds from an arbitrary start, never going back or jumping.
  virtual int64_t SteadyMs() = 0;
  virtual void Delay(int ms) = 0;  // DOS/CRT Delay: sleeps ms milliseconds
};

}  // namespace qx
