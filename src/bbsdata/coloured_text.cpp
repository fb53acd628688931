// Coloured output of BBS texts and the pause prompt.  Colour number c
// selects colour-table byte 10 + c; the table has 20 bytes.
#include "bbsdata/coloured_text.h"

#include "bbsdata/macros.h"

namespace qx {
namespace {

constexpr int kHighestColour = 9;
constexpr int kSecondSet = 10;

}  // namespace

void WriteColoured(Door& d, const std::array<uint8_t, 20>& colours, const ShortString& text,
                   int16_t line_ends) {
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] != kColourCode) {
      DoorWriteChar(d, text[i]);
      continue;
    }
    if (i + 1 >= text.size()) break;  // a lone marker at the end
    uint8_t colour = text[++i];
    if (colour <= kHighestColour) DoorSetColor(d, colours[kSecondSet + colour]);
  }
  DoorWrite(d, ShortString(), line_ends);
}

ShortString StripColourCodes(const ShortString& text) {
  ShortString r;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == kColourCode || text[i] == '^') {
      ++i;  // the marker and the character after it
      continue;
    }
    r.push_back(text[i]);
  }
  return r;
}

int ShownLength(const ShortString& text) {
  int shown = 0;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == kColourCode) {
      ++i;
    } else {
      ++shown;
    }
  }
  return shown;
}

void ShowPausePrompt(Door& d, const std::array<uint8_t, 20>& colours,
                     const ShortString& pause_prompt, const MacroContext& context) {
  ShortString shown = ExpandMacros(pause_prompt, context);
  WriteColoured(d, colours, shown, 0);
  if (DoorWaitKey(d) != 0) DoorBackOver(d, static_cast<int16_t>(ShownLength(shown)), ' ');
}

}  // namespace qx
