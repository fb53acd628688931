// VirtualClock's calendar: the start moment plus the elapsed milliseconds,
// split back into a date and a time of day.
#include "fakes/virtual_clock.h"

#include "platform/calendar.h"

namespace qx {

namespace {

constexpr int32_t kJdnOf1970 = 2440588;  // 1 January 1970

}  // namespace

DateTime VirtualClock::Now() {
  constexpr int64_t kDayMs = 86400000;
  int64_t start_ms =
      ((start_.hour * 60 + start_.minute) * 60 + start_.second) * 1000LL + start_.hundredths * 10LL;
  int64_t total = (DayNumber(start_.month, start_.day, start_.year) - kJdnOf1970) * kDayMs +
                  start_ms + elapsed_ms_ + (elapsed_ms_ >= shift_at_ms_ ? shift_ms_ : 0);
  int64_t days = total / kDayMs;
  int64_t ms = total % kDayMs;
  if (ms < 0) {
    ms += kDayMs;
    --days;
  }
  DateTime t;
  const CalendarDate date = DateOfDayNumber(static_cast<int32_t>(days + kJdnOf1970));
  t.year = date.year;
  t.month = date.month;
  t.day = date.day;
  t.hour = static_cast<int>(ms / 3600000);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.hundredths = static_cast<int>(ms / 10 % 100);
  return t;
}

}  // namespace qx
