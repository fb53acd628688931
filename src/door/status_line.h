// The status line: one row of the local screen, written straight into the
// text buffer (no cursor move, outside the text window).  Columns count
// from 1; every field is on background 1 (blue).
//
//   1..80  frame "\xDD", 78 blanks, "\xDE"           light blue (9)
//   2      title, first 25 characters, or "UNKNOWN"  white (15)
//   L + 4  caller name (first 25), blank, speed text yellow (14)
//   51     "ANSi" / "MONO"                           light blue (9)
//   56     "WARN" (blinking) or four blanks          light cyan (11)
//   61     "KP:      TL:       "                     light blue (9)
//   65     idle time m:ss                            light cyan (11)
//   74     time left, right-aligned in 5 columns     light cyan (11)
#pragma once

#include <cstdint>

#include "door/door.h"
#include "platform/screen.h"

namespace qx {

// The fixed parts, drawn once by DoorSetup.
void DrawStatusLine(Door& d);
// The three fields DoorWaitKey keeps current; nothing when StatusRow is 0.
void ShowIdleField(Door& d, int32_t idle_seconds);
void ShowTimeLeftField(Door& d, int32_t remaining_seconds);
void ShowWarnField(Door& d);
void ClearWarnField(Door& d);
// The text window (columns 1 to 80) left for scrolling text by a status
// line on `status_row` (0: none), with one free row between them.
Window WindowForStatusRow(int status_row);

}  // namespace qx
