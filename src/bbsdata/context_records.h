// The colour table of the BBS's context records: the 20 attribute bytes of
// USER.LST record 0's Colours, in the BBS's layout.
#pragma once

#include <array>
#include <cstdint>

#include "bbsdata/records.h"
#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

// Opens USER.LST at `path` with the layout's records, reads record 0 and
// copies its Colours into `colour_table`.  Every step is unchecked: a
// failure ends the run.
void LoadColourTable(Machine& m, const BbsLayout& layout, const ShortString& path,
                     std::array<uint8_t, 20>& colour_table);

}  // namespace qx
