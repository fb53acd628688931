// The colour table of the BBS's context records: the 20 attribute bytes at
// offset 371 of USER.LST record 0 (records of 2089 bytes).
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

// Opens USER.LST at `path`, reads record 0 and copies its Colours into
// `colour_table`.  Every step is unchecked: a failure ends the run.
void LoadColourTable(Machine& m, const ShortString& path, std::array<uint8_t, 20>& colour_table);

}  // namespace qx
