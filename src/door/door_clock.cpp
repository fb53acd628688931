// ClockSeconds: the door's clock in whole seconds, hour x 3600 + minute x 60
// + second of the machine's local time (hundredths ignored).  Within a run
// it goes on counting past midnight: each day since the first call adds
// 86400, so the time limit and the idle time stay right across midnight.
#include "door/door.h"
#include "platform/calendar.h"

namespace qx {
int32_t ClockSeconds(Door& d) {
  DateTime now = d.m.clock.Now();
  int32_t day = DayNumber(now.month, now.day, now.year);
  if (!d.s.ClockDaySet) {
    d.s.ClockDay0 = day;
    d.s.ClockDaySet = true;
  }
  return (day - d.s.ClockDay0) * 86400 + now.hour * 3600 + now.minute * 60 + now.second;
}

}  // namespace qx
