// The PC character set (code page 437) as the screen shows it: the glyph of
// every byte 0..255 in video memory as a Unicode code point, and the way
// back for the keyboard.  Cp437Glyph and Cp437ToUtf8 are in platform/screen.h.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

// The code point the PC shows for byte ch (0 shows as a blank).
char32_t Cp437CodePoint(uint8_t ch);
// The byte 0x80..0xFF whose glyph is cp, or -1 (bytes below 0x80 are ASCII
// and are not looked up here).
int Cp437HighByteOf(char32_t cp);
// Appends the UTF-8 form of cp.
void AppendUtf8(char32_t cp, std::string* out);

}  // namespace qx
