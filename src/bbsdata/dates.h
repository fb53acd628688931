// Dates of the BBS's records: the text of a day number and today's number
// (the calendar itself is platform/calendar.h).
#pragma once

#include <cstdint>

#include "platform/calendar.h"
#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

// MM/DD/YYYY, month and day with two digits each, the year in full.
ShortString DateText(int32_t jdn);
// DayNumber of the machine's date.
int32_t TodayDayNumber(Machine& m);

}  // namespace qx
