// The status line's fixed parts, its three live fields and the text window
// it leaves (see status_line.h for the columns and colours).
#include "door/status_line.h"

#include "platform/pc_colours.h"
#include "util/text_utils.h"

namespace qx {
namespace {

constexpr int kNameMax = 25;
// Columns 65..69 and 74..79: up to "KP:"'s next label and the frame.
constexpr int kIdleWidth = 5;
constexpr int kTimeLeftWidth = 6;

void Put(Door& d, int column, const ShortString& text, uint8_t foreground) {
  PutText(d.m, static_cast<uint8_t>(column), static_cast<uint8_t>(d.s.StatusRow), text, foreground,
          kBlue);
}

// A live field always covers its whole width, so a shorter text leaves no
// stale digit of a longer one; a text too long for it keeps its minutes.
ShortString FieldText(const ShortString& minutes, const ShortString& seconds, int width,
                      bool right_aligned) {
  ShortString text = minutes + ":" + seconds;
  if (text.size() > width) text = minutes.substr(0, width);
  if (right_aligned) text = PadLeft(text, 5, ' ');
  return PadRight(text, width, ' ');
}

}  // namespace

void DrawStatusLine(Door& d) {
  if (d.s.StatusRow <= 0) return;
  Put(d, 1, "\xDD" + RepeatChar(78, ' ') + "\xDE", kLightBlue);
  d.s.StatusText =
      d.s.TitleText.empty() ? ShortString("UNKNOWN") : d.s.TitleText.substr(0, kNameMax);
  Put(d, 2, d.s.StatusText, kWhite);
  Put(d, d.s.StatusText.size() + 4, d.s.CallerName.substr(0, kNameMax) + " " + d.s.BaudText,
      kYellow);
  Put(d, 61, "KP:      TL:       ", kLightBlue);
  Put(d, 51, d.s.AnsiEnabled ? "ANSi" : "MONO", kLightBlue);
}

void ShowIdleField(Door& d, int32_t idle_seconds) {
  if (d.s.StatusRow <= 0) return;
  int32_t idle = idle_seconds < 0 ? 0 : idle_seconds;
  Put(d, 65,
      FieldText(IntToStr(idle / 60), TwoDigits(static_cast<uint16_t>(idle % 60)), kIdleWidth,
                false),
      kLightCyan);
}

void ShowTimeLeftField(Door& d, int32_t remaining_seconds) {
  if (d.s.StatusRow <= 0) return;
  int32_t left = remaining_seconds < 0 ? 0 : remaining_seconds;
  int32_t seconds = ShownSecondsOfMinute(left);
  Put(d, 74,
      FieldText(IntToStr(left / 60), TwoDigits(static_cast<uint16_t>(seconds)), kTimeLeftWidth,
                true),
      kLightCyan);
}

void ShowWarnField(Door& d) {
  if (d.s.StatusRow > 0) Put(d, 56, d.s.StatusText, kLightCyan + kBlink);
}

void ClearWarnField(Door& d) {
  if (d.s.StatusRow > 0) Put(d, 56, "    ", kLightCyan);
}

Window WindowForStatusRow(int status_row) {
  if (status_row <= 0) return Window{1, 1, 80, 25};
  if (status_row <= 10) return Window{1, status_row + 2, 80, 25};
  return Window{1, 1, 80, status_row - 2};
}

}  // namespace qx
