// Julian Day Numbers, every division truncating toward zero.
#include "platform/calendar.h"

namespace qx {

// January and February get a of -1 and count as the last months of the year before, so the leap
// day falls at the year's end.
int32_t DayNumber(int32_t month, int32_t day, int32_t year) {
  const int32_t a = month < 3 ? -1 : 0;
  return day - 32075 + 1461 * (year + 4800 + a) / 4 + 367 * (month - 2 - 12 * a) / 12 -
         3 * ((year + 4900 + a) / 100) / 4;
}

CalendarDate DateOfDayNumber(int32_t jdn) {
  int32_t l = jdn + 68569;
  const int32_t n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  const int32_t i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const int32_t j = 80 * l / 2447;
  CalendarDate d;
  d.day = l - 2447 * j / 80;
  // j counts months from March as 1, so 11 gives January of the next year.
  l = j / 11;
  d.month = j + 2 - 12 * l;
  d.year = 100 * (n - 49) + i + l;
  return d;
}

}  // namespace qx
