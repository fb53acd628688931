// BulletLine: a status line for the caller, a bullet in light blue (the
// block character 254 for a caller with ANSI colour, else "*") followed by
// a blank and the text in light cyan.
#pragma once

#include <cstdint>

#include "bbsdata/records.h"
#include "door/door.h"
#include "platform/short_string.h"

namespace qx {

void BulletLine(Door& d, const UserRecord& user, const ShortString& text, int16_t line_ends);

}  // namespace qx
