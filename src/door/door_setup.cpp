// DoorSetup: fills DoorState, starts the caller's time limit, draws the
// status line, narrows the console's text window so that scrolling text
// never reaches it (the cursor keeps its place, now relative to the new
// window) and starts the FOSSIL driver unless the speed is 0 (local mode).
#include <algorithm>

#include "door/door.h"
#include "door/status_line.h"
#include "util/text_utils.h"

namespace qx {
namespace {

// The characters DoorReadLine accepts besides its control keys: 95 of them,
// duplicates included; the grave accent and the vertical bar are missing.
constexpr char kAllowedChars[] =
    "abcedfghhijklmnopqrstuvwxyzABCDEFGHIJKLYMNOPQRSTUVWXYZ1234567890~!@#$%^&*()-+"
    "\\[]{};:'\".,/<> =_?";

uint16_t FossilPortFor(int32_t port) {
  int64_t p = static_cast<int64_t>(port) - 1;
  return static_cast<uint16_t>(std::clamp<int64_t>(p, 0, 0xFFFF));
}

void FillState(DoorState& s, int32_t port, int32_t baud, int32_t minutes,
               const ShortString& caller_name, const ShortString& title, bool ansi,
               int16_t status_row) {
  s.FossilPort = FossilPortFor(port);
  s.CallerName = caller_name;
  s.TitleText = title;
  s.BaudText = "at " + IntToStr(baud) + " baud";
  s.LocalOutput = s.RemoteOutput = s.RemoteInput = true;
  s.HungUp = false;
  s.HaltOnCarrierLoss = true;
  s.LocalMode = baud == 0;
  if (s.LocalMode) s.BaudText.clear();
  // A row outside the screen means no status line.
  s.StatusRow = (status_row >= 1 && status_row <= 25) ? status_row : 0;
  s.AnsiEnabled = ansi;
  s.AllowedChars = kAllowedChars;
  s.KeyFilter = DefaultKeyFilter;
  s.CarrierLostHook = DefaultCarrierLostHook;
  s.InactivityHook = DefaultInactivityHook;
  s.TimeOutHook = DefaultTimeOutHook;
  // Minutes outside 0..65535 are outside the design; keep the arithmetic in range.
  s.MinutesLeft = std::clamp<int32_t>(minutes, 0, 65535);
  s.CurrentForeground = kNoForeground;
  s.InactivityWarned = false;
  s.ExtendedKey = s.LastKey = 0;
  // The caller is told once when the last minute begins.
  s.OneMinuteNotice = s.MinutesLeft > 1;
}

}  // namespace

void DoorSetup(Door& d, int32_t port, int32_t baud, int32_t /*lock_baud*/, int32_t minutes,
               const ShortString& caller_name, const ShortString& title, bool ansi,
               int16_t status_row) {
  DoorState& s = d.s;
  FillState(s, port, baud, minutes, caller_name, title, ansi, status_row);
  s.StartSeconds = ClockSeconds(d);
  s.EndSeconds = s.StartSeconds + s.MinutesLeft * 60;
  Console& con = d.m.console;
  int x = con.WhereX();
  int y = con.WhereY();
  DrawStatusLine(d);
  con.SetWindow(WindowForStatusRow(s.StatusRow));
  con.GotoXY(x, y);
  if (!s.LocalMode) FossilStart(d);
}

}  // namespace qx
