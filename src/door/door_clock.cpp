// ClockSeconds: the door's clock in whole seconds, hour x 3600 + minute x 60
// + second of the machine's local time (hundredths ignored).  Within a run
// it goes on counting past midnight: each day since the first call adds
// 86400, so the time limit and the idle time stay right across midnight.
#include "door/door.h"

namespace qx {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int32_t DayNumber(int year, int month, int day) {
  int y = year - (month <= 2 ? 1 : 0);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int mp = (month + 9) % 12;
  int doy = (153 * mp + 2) / 5 + day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int32_t ClockSeconds(Door& d) {
  DateTime now = d.m.clock.Now();
  int32_t day = DayNumber(now.year, now.month, now.day);
  if (!d.s.ClockDaySet) {
    d.s.ClockDay0 = day;
    d.s.ClockDaySet = true;
  }
  return (day - d.s.ClockDay0) * 86400 + now.hour * 3600 + now.minute * 60 + now.second;
}

}  // namespace qx
