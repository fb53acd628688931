// ClockSeconds: the door's clock in whole seconds.  The first reading is
// the time of day, hour x 3600 + minute x 60 + second of the machine's local
// time; from then on it counts the machine's steady milliseconds, so that
// it goes on past midnight and neither a daylight-saving change nor a
// changed wall clock moves the caller's time limit or the idle time.
#include "door/door.h"

namespace qx {
namespace {

int64_t DoorClockMs(Door& d) {
  int64_t steady = d.m.clock.SteadyMs();
  if (!d.s.ClockBaseSet) {
    DateTime now = d.m.clock.Now();
    int64_t of_day =
        ((now.hour * 60 + now.minute) * 60 + now.second) * 1000LL + now.hundredths * 10;
    d.s.ClockBaseMs = of_day - steady;
    d.s.ClockBaseSet = true;
  }
  return d.s.ClockBaseMs + steady;
}

}  // namespace

int32_t ClockSeconds(Door& d) {
  return static_cast<int32_t>(DoorClockMs(d) / 1000);
}

int64_t TimeEndsSteadyMs(Door& d) {
  DoorClockMs(d);  // the base is set at the first reading
  return d.s.EndSeconds * 1000LL - d.s.ClockBaseMs;
}

int ClockMsToNextSecond(Door& d) {
  return static_cast<int>(1000 - DoorClockMs(d) % 1000);
}

}  // namespace qx
