// The calendar: dates as Julian Day Numbers (1 January 1985 is 2446067, and
// 1 January 1970 is 2440588), proleptic Gregorian, with the integer
// formulas of Fliegel and Van Flandern.  Months 1..12, days 1..31, full
// years; the program's dates, the door's day count and the test clock all
// use it.
#pragma once

#include <cstdint>

namespace qx {

struct CalendarDate {
  int32_t month = 1, day = 1, year = 1985;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

// Arguments in the order of a date written MM/DD/YYYY.
int32_t DayNumber(int32_t month, int32_t day, int32_t year);
CalendarDate DateOfDayNumber(int32_t jdn);

}  // namespace qx
