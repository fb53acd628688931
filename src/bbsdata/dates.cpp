// The dates of the BBS's records; see dates.h.
#include "bbsdata/dates.h"

#include "util/text_utils.h"

namespace qx {

ShortString DateText(int32_t jdn) {
  CalendarDate d = DateOfDayNumber(jdn);
  return TwoDigits(static_cast<uint16_t>(d.month)) + "/" + TwoDigits(static_cast<uint16_t>(d.day)) +
         "/" + IntToStr(d.year);
}

int32_t TodayDayNumber(Machine& m) {
  DateTime now = m.clock.Now();
  return DayNumber(now.month, now.day, now.year);
}

}  // namespace qx
