// Door output: every text shown while the caller is on line goes to the
// local console (in the current window and attribute) and, byte for byte,
// to the caller through SendToCaller.  A line end is the console's new line
// locally and CR LF (13, 10) for the caller.  Attributes are foreground
// (0..15) + 16 x background (0..7) + 128 for blink.
#include <string_view>

#include "door/door.h"
#include "door/door_port.h"
#include "platform/pc_colours.h"

namespace qx {
namespace {

bool ToCaller(const Door& d) {
  return d.s.RemoteOutput && !d.s.LocalMode;
}

// ANSI SGR codes: the foreground part begins with the reset (0) or bold (1)
// parameter; light grey is the reset alone.
constexpr std::string_view kForegroundCode[16] = {
    "0;30;", "0;34;", "0;32;", "0;36;", "0;31;", "0;35;", "0;33;", "0;",
    "1;30;", "1;34;", "1;32;", "1;36;", "1;31;", "1;35;", "1;33;", "1;37;"};
constexpr std::string_view kBackgroundCode[8] = {"40", "44", "42", "46", "41", "45", "43", "47"};

}  // namespace

void DoorWrite(Door& d, const ShortString& text, int16_t line_ends) {
  for (int i = 0; i < text.size(); ++i) {
    if (d.s.LocalOutput) d.m.console.WriteChar(text[i]);
    if (ToCaller(d)) SendToCaller(d, text[i]);
  }
  for (int i = 0; i < line_ends; ++i) {
    if (d.s.LocalOutput) d.m.console.NewLine();
    if (ToCaller(d)) SendLineEnd(d);
  }
}

void DoorWriteChar(Door& d, uint8_t ch) {
  if (ch != 7 && d.s.LocalOutput) d.m.console.WriteChar(ch);
  if (ToCaller(d)) SendToCaller(d, ch);
}

void RemoteWrite(Door& d, const ShortString& text, int16_t line_ends) {
  if (d.s.LocalMode) return;
  for (int i = 0; i < text.size(); ++i) {
    if (d.s.RemoteOutput) SendToCaller(d, text[i]);
  }
  for (int i = 0; i < line_ends; ++i) {
    if (d.s.RemoteOutput) SendLineEnd(d);
  }
}

void LocalNotice(Door& d, const ShortString& text, int16_t line_ends) {
  d.m.console.SetForeground(kLightRed);
  d.m.console.Write(" \xFE ");
  d.m.console.SetForeground(kLightCyan);
  d.m.console.Write(text.view());
  for (int i = 0; i < line_ends; ++i) d.m.console.NewLine();
}

void DoorClearScreen(Door& d) {
  d.m.console.ClearWindow();
  RemoteWrite(d, ShortString::FromChar(12), 1);
}

void DoorSetColor(Door& d, int16_t attr) {
  int a = attr & 0xFF;
  bool blink = a >= 128;
  if (blink) a -= 128;
  int background = a / 16;
  int foreground = a % 16;
  ShortString seq("\x1B[");
  if (foreground != d.s.CurrentForeground) seq += kForegroundCode[foreground];
  seq += kBackgroundCode[background];
  if (blink) seq += ";5";
  seq += "m";
  d.s.CurrentForeground = static_cast<int16_t>(foreground);
  if (d.s.AnsiEnabled) RemoteWrite(d, seq, 0);
  d.m.console.SetTextAttr(
      static_cast<uint8_t>(foreground | (background << 4) | (blink ? 0x80 : 0)));
}

void DoorBackOver(Door& d, int16_t count, uint8_t fill) {
  if (fill == '|') {
    for (int i = 0; i < count; ++i) DoorWriteChar(d, 8);
    return;
  }
  ShortString step = ShortString::FromChar(8);
  step.push_back(fill);
  step.push_back(8);
  for (int i = 0; i < count; ++i) DoorWrite(d, step, 0);
}

}  // namespace qx
