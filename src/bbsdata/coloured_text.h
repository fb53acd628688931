// Colour codes in BBS texts: the byte 3 followed by a colour number 0..9,
// which selects attribute ColourTable[10 + number] (the table's second set
// of ten).  WriteColoured sends a text through the door with its colours;
// StripColourCodes also takes "^" and the character after it as a code.
#pragma once

#include <array>
#include <cstdint>

#include "door/door.h"
#include "platform/short_string.h"

namespace qx {

struct MacroContext;

constexpr uint8_t kColourCode = 3;

// Writes `text` character by character, colour codes switching the colour,
// then `line_ends` line ends.  A code whose number is above 9 (no such
// colour in the table) is dropped without a colour change, and so is a
// lone byte 3 at the end of the text.
void WriteColoured(Door& d, const std::array<uint8_t, 20>& colours, const ShortString& text,
                   int16_t line_ends);
// The text without colour codes (byte 3 or "^" with the character after
// it; such a marker in the last position is dropped alone).
ShortString StripColourCodes(const ShortString& text);
// The number of characters WriteColoured shows for `text`.
int ShownLength(const ShortString& text);
// Shows the expanded pause prompt, waits for a key, and erases exactly what
// was shown unless the key was character 0 (a hang-up or a local function
// key).
void ShowPausePrompt(Door& d, const std::array<uint8_t, 20>& colours,
                     const ShortString& pause_prompt, const MacroContext& context);

}  // namespace qx
