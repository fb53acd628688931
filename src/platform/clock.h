// The clock: local date and time of day, and delays.  The host clock reads
// the system's local time and sleeps with nanosleep; the virtual clock used
// by tests starts at a given moment and advances only when the program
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
  virtual void Delay(int ms) = 0;  // DOS/CRT Delay: sleeps ms milliseconds
};

}  // namespace qx
