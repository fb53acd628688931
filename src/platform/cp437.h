// The PC character set (code page 437), all of it: the glyph of every byte
// 0..255 in video memory as a Unicode code point, CP437 text as UTF-8 for a
// caller's terminal or a display, and UTF-8 back for the keyboard and the
// caller.
//
// One rule for the control bytes 0-31 and 127: the ones that lay text out
// (BEL BS HT LF CR) stay controls everywhere.  The others stay controls on
// the caller's line, whose terminal must act on them (ESC starts the colour
// sequences, FF clears the screen), and show as their glyphs on a display
// (the local screen's sinks, the inspector), so that no stored byte can
// steer the sysop's terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

// The code point the PC shows for byte ch (0 shows as a blank).
char32_t Cp437CodePoint(uint8_t ch);
// The byte 0x80..0xFF whose glyph is cp, or -1 (bytes below 0x80 are ASCII
// and are not looked up here).
int Cp437HighByteOf(char32_t cp);
// Appends the UTF-8 form of cp.
void AppendUtf8(char32_t cp, std::string* out);
// The glyph the PC shows for a byte in video memory, as UTF-8.
std::string_view Cp437Glyph(uint8_t ch);

// Where CP437 text goes, which decides its control bytes (the rule above).
enum class Cp437Controls { kForLine, kForDisplay };
void AppendCp437AsUtf8(std::string_view cp437, Cp437Controls to, std::string* utf8);
std::string Cp437ToUtf8(std::string_view cp437, Cp437Controls to = Cp437Controls::kForDisplay);

// The CP437 byte whose glyph is ch (128-255 or ASCII 32-126), or the one a
// character usually typed for it stands for (beta for sharp s, micro sign
// for mu, ohm for omega, element-of for epsilon), or '?' when code page 437
// has neither.  Control glyphs are not mapped back.
uint8_t Cp437FromUnicode(char32_t ch);

// UTF-8 to CP437, fed in pieces as they arrive: a sequence split across
// pieces is kept until it is whole.  This is the one rule for text typed by
// the caller and on the local keyboard alike: a character code page 437 has
// (or a usual stand-in for one, such as beta for sharp s) becomes its byte,
// any other character '?'.  Bytes that are no UTF-8 (an overlong form, a
// surrogate, a broken sequence, a stray byte) pass unchanged, so a CP437
// terminal still works; an overlong form is never decoded.
class Utf8ToCp437 {
 public:
  void Decode(std::string_view utf8, std::string* cp437);
  // Ends an incomplete sequence: its bytes pass unchanged.
  void Finish(std::string* cp437);
  bool pending() const { return !pending_.empty(); }

 private:
  std::string pending_;  // an incomplete sequence
  size_t need_ = 0;      // its full length
};

}  // namespace qx
