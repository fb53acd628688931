// The run's status lines.  BulletLine: one for the caller, a bullet in light
// blue (the block character 254 for a caller with ANSI colour, else "*")
// followed by a blank and the text in light cyan.  LocalLine: one on the
// local screen alone, in its current colour; LocalLineNow shows it at once,
// for a line that comes before a wait.
#pragma once

#include <cstdint>

#include "bbsdata/records.h"
#include "door/door.h"
#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

void BulletLine(Door& d, const UserRecord& user, const ShortString& text, int16_t line_ends);
void LocalLine(Machine& m, const ShortString& text);
void LocalLineNow(Machine& m, const ShortString& text);
// The local line for a directory that could not be listed for `what`:
// "Cannot look for <what> in <dir>: DOS error <e>."
void CannotList(Machine& m, const ShortString& what, const ShortString& dir, uint16_t e);

}  // namespace qx
