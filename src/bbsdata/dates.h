// Dates as Julian Day Numbers (days since 1 January 4713 BC, proleptic
// Julian; 1 January 1985 is 2446067), with the integer formulas of Fliegel
// and Van Flandern.  Months 1..12, days 1..31, full years.
#pragma once

#include <cstdint>

#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

struct CalendarDate {
  int32_t month = 1, day = 1, year = 1985;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

int32_t DayNumber(int32_t month, int32_t day, int32_t year);
CalendarDate DateOfDayNumber(int32_t jdn);
// MM/DD/YYYY, month and day with two digits each, the year in full.
ShortString DateText(int32_t jdn);
// DayNumber of the machine's date.
int32_t TodayDayNumber(Machine& m);

}  // namespace qx
