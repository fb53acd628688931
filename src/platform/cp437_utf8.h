// CP437 <-> UTF-8 for callers whose terminal speaks UTF-8.  The program's
// bytes are code page 437; the glyph table gives each byte's Unicode code
// point.  On a line the controls (0-31 and 127) stay controls, since the
// caller's terminal must act on CR LF BS BEL FF ESC; their glyphs are only
// for displays that show them (the screen dump).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.h"  // the glyph table, Cp437CodePoint, AppendUtf8

namespace qx {

// The CP437 byte whose glyph is ch (128-255 or ASCII 32-126), or '?' when
// code page 437 has no such glyph.  Control glyphs are not mapped back.
uint8_t Cp437FromUnicode(char32_t ch);

// CP437 bytes to UTF-8, the controls and ASCII unchanged.
void EncodeCp437AsUtf8(std::string_view cp437, std::string* utf8);

// UTF-8 to CP437, fed in pieces as they arrive: a sequence split across
// pieces is kept until it is whole.  Bytes that are no UTF-8 pass unchanged
// (a CP437 terminal on the same line still works).
class Utf8ToCp437 {
 public:
  void Decode(std::string_view utf8, std::string* cp437);

 private:
  void Flush(std::string* cp437);
  std::string pending_;  // an incomplete sequence
  size_t need_ = 0;      // its full length
};

}  // namespace qx
