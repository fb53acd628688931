// The BBS's text markup: @-codes ("@" and a capital letter, replaced by
// ExpandMacros) and the word and case operations some codes need.  Positions
// count from 1; a word is a run of non-blanks (only byte 32 separates words).
// Colour codes and the coloured output are in coloured_text.h, included here.
#pragma once

#include <array>
#include <cstdint>

#include "bbsdata/coloured_text.h"
#include "platform/short_string.h"

namespace qx {

// The single-byte case map: "A".."Z" and "a".."z" only, every other byte
// unchanged.  A constant table, built at compile time.
struct CharClass {
  std::array<bool, 256> upper{}, lower{};
  std::array<uint8_t, 256> to_upper{}, to_lower{};

  constexpr CharClass() {
    for (int c = 0; c < 256; ++c) {
      upper[c] = c >= 'A' && c <= 'Z';
      lower[c] = c >= 'a' && c <= 'z';
      to_upper[c] = static_cast<uint8_t>(lower[c] ? c - 'a' + 'A' : c);
      to_lower[c] = static_cast<uint8_t>(upper[c] ? c - 'A' + 'a' : c);
    }
  }
  constexpr bool IsUpper(uint8_t c) const { return upper[c]; }
  constexpr bool IsLower(uint8_t c) const { return lower[c]; }
  constexpr uint8_t Upper(uint8_t c) const { return to_upper[c]; }
  constexpr uint8_t Lower(uint8_t c) const { return to_lower[c]; }
};

inline constexpr CharClass kCaseMap{};

// What the @-codes draw on: the caller's record and the command line.
struct MacroContext {
  ShortString UserName;  // UserRecord.UserName
  ShortString RealName;  // UserRecord.RealName
  ShortString FileBase;  // the FILEBASE# argument as typed
};

// Replaces the @-codes, code by code in a fixed order; text that one code
// brought in is searched only for the codes after it.  Cut at 255 after
// every replacement.
ShortString ExpandMacros(const ShortString& text, const MacroContext& context);

ShortString LowerCaseText(const ShortString& text);
// Lower case, then a capital on the first letter of each word.
ShortString ProperCase(const ShortString& text);
int WordCount(const ShortString& text);
// Position of the first character of the n-th word at or after `start`
// (the character at `start` begins a word when it is not a blank), or 0.
int WordPosition(int start, int n, const ShortString& text);
// From the first character of word `first` to the last of word
// first + count - 1 (or of the last word), without the blanks around.
ShortString ExtractWords(int first, int count, const ShortString& text);

}  // namespace qx
