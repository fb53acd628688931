// VirtualClock's calendar: the start moment plus the elapsed milliseconds,
// split back into a date and a time of day.
#include "fakes/virtual_clock.h"

namespace qx {

int64_t DaysFromCivil(int year, int month, int day) {
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;                                             // 0..399
  int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;  // 0..365
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                     // 0..146096
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int* year, int* month, int* day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = m;
  *day = d;
}

DateTime VirtualClock::Now() {
  constexpr int64_t kDayMs = 86400000;
  int64_t start_ms =
      ((start_.hour * 60 + start_.minute) * 60 + start_.second) * 1000LL + start_.hundredths * 10LL;
  int64_t total =
      DaysFromCivil(start_.year, start_.month, start_.day) * kDayMs + start_ms + elapsed_ms_;
  int64_t days = total / kDayMs;
  int64_t ms = total % kDayMs;
  if (ms < 0) {
    ms += kDayMs;
    --days;
  }
  DateTime t;
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(ms / 3600000);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.hundredths = static_cast<int>(ms / 10 % 100);
  return t;
}

}  // namespace qx
