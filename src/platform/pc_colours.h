// The PC's 16 text colours and how other renderers name them.  A PC colour
// number is 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 light grey, and 8..15 the bright versions; ANSI numbers its eight base
// colours in a different order (red is 1, blue is 4).
#pragma once

#include <cstdint>

namespace qx {

// The colours by name.  A text attribute is foreground + 16 x background
// (0..7), + 128 to blink.
constexpr uint8_t kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5, kBrown = 6,
                  kLightGrey = 7, kDarkGrey = 8, kLightBlue = 9, kLightGreen = 10, kLightCyan = 11,
                  kLightRed = 12, kLightMagenta = 13, kYellow = 14, kWhite = 15;
constexpr uint8_t kBlink = 128;
constexpr uint8_t TextAttr(uint8_t foreground, uint8_t background) {
  return static_cast<uint8_t>(foreground | (background << 4));
}

// ANSI colour index 0..7 of PC colour c (the bright bit is ignored).
inline int AnsiColourIndex(int c) {
  static constexpr int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kMap[c & 7];
}

inline int AttrForeground(uint8_t attr) {
  return attr & 0x0F;
}
inline int AttrBackground(uint8_t attr) {
  return (attr >> 4) & 0x07;
}
inline bool AttrBlink(uint8_t attr) {
  return (attr & 0x80) != 0;
}

// "#rrggbb" of PC colour 0..15 as a VGA shows it (brown is dark yellow).
inline const char* PcColourHex(int c) {
  static constexpr const char* kHex[16] = {
      "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
      "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};
  return kHex[c & 15];
}

}  // namespace qx
