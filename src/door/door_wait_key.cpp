// DoorWaitKey: one character from the local keyboard or from the caller.
// While it waits it keeps the status line's idle time and time left, ends
// the run when the caller's time is used up (TimeOutHook) or after more
// than 180 s without a key (InactivityHook, with "WARN" and two bells to the
// caller after 120 s), and notices a lost carrier (CarrierLostHook).
// Times are ClockSeconds values, in whole seconds.
//
// The wait is a series of polling passes.  Between two passes that found
// nothing, the machine sleeps until input may be there or the clock reaches
// its next whole second, when the status fields change.  The inactivity
// count starts once what was sent before the wait (the prompt) has gone out
// to the caller: a slow caller still behind on earlier output is not idle.
#include "door/door.h"
#include "door/door_port.h"
#include "door/status_line.h"

namespace qx {
namespace {

constexpr int32_t kIdleHold = 10;    // the idle field keeps 0:00 for 1..10 s
constexpr int32_t kWarnAfter = 120;  // seconds without a key
constexpr int32_t kLimitAfter = 180;
constexpr int32_t kLastMinute = 60;
constexpr int kBellGapMs = 50;

enum class Poll { kNothing, kByte, kGone };

void RunHook(Door& d, DoorHook hook, DoorHook fallback) {
  (hook ? hook : fallback)(d);
}

void TakeLocalKey(Door& d, int32_t now) {
  DoorState& s = d.s;
  s.ExtendedKey = 0;
  uint8_t ch = d.m.keyboard.ReadKey();
  if (ch == 0) s.ExtendedKey = d.m.keyboard.ReadKey();
  s.LastKey = (s.KeyFilter ? s.KeyFilter : DefaultKeyFilter)(d, ch, s.ExtendedKey);
  s.LastKeySeconds = now;
  ClearWarnField(d);
}

// The caller's side.  kGone: the carrier is missing, nothing is waiting and
// a lost carrier does not end the run; the wait then ends with 0 instead of
// running on until the inactivity limit.
Poll PollCaller(Door& d) {
  uint16_t status = PortStatus(d);
  bool carrier = (status & kFossilCarrier) != 0;
  if (!carrier) RunHook(d, d.s.CarrierLostHook, DefaultCarrierLostHook);
  if (status & kFossilDataWaiting) {
    d.s.LastKey = PortReceive(d);
    return Poll::kByte;
  }
  if (!carrier && !d.s.HaltOnCarrierLoss) return Poll::kGone;
  return Poll::kNothing;
}

// The local side in local mode: a sysop's terminal that went away (the
// host's SIGHUP) is the local caller hanging up, so the uploads are still
// entered instead of the wait running on to the inactivity limit.
Poll PollLocalLine(Door& d) {
  if (!d.m.signals.HangupSeen()) return Poll::kNothing;
  RunHook(d, d.s.CarrierLostHook, DefaultCarrierLostHook);
  return d.s.HaltOnCarrierLoss ? Poll::kNothing : Poll::kGone;
}

// The notice gets a line of its own, and the line that was open (a prompt
// and what has been typed after it) is drawn again below it, cell by cell
// from the local screen, in its colours, so that the open field reads the
// same on both screens as it is stored.
void NoticeAboveOpenLine(Door& d, const ShortString& notice) {
  Console& con = d.m.console;
  const Screen& screen = con.screen();
  int row = screen.cursor_row();
  ShortString cells, attrs;
  for (int col = screen.window().x1; col < screen.cursor_col(); ++col) {
    const Cell& c = screen.at(col, row);
    // Control glyphs would act as controls on the caller's terminal.
    cells.push_back(c.ch < 32 ? static_cast<uint8_t>(' ') : c.ch);
    attrs.push_back(c.attr);
  }
  uint8_t attr = con.TextAttr();
  if (!cells.empty()) DoorWrite(d, "", 1);
  DoorWrite(d, notice, 1);
  uint8_t shown = attr;
  for (int i = 0; i < cells.size(); ++i) {
    if (attrs[i] != shown) DoorSetColor(d, shown = attrs[i]);
    DoorWriteChar(d, cells[i]);
  }
  if (shown != attr) DoorSetColor(d, attr);
}

void LastMinuteNotice(Door& d, int32_t now) {
  if (now + kLastMinute < d.s.EndSeconds) return;
  if (d.s.OneMinuteNotice) NoticeAboveOpenLine(d, "*1min Left*");
  d.s.OneMinuteNotice = false;
}

void InactivityWarning(Door& d) {
  d.s.StatusText = "WARN";
  ShowWarnField(d);
  DoorWriteChar(d, 7);
  DoorDelay(d, kBellGapMs);
  DoorWriteChar(d, 7);
  d.s.InactivityWarned = true;
}

// One polling pass; true when it has taken a key (or the caller is gone).
// `prompt_out` turns true once the output before the wait has gone out.
bool PollingPass(Door& d, bool* prompt_out) {
  DoorState& s = d.s;
  CheckTerminateRequest(d.m);
  int32_t now = ClockSeconds(d);
  if (!*prompt_out) {
    *prompt_out = CallerHasOutput(d);
    if (!*prompt_out) s.LastKeySeconds = now;
  }
  int32_t remaining = s.EndSeconds - now;
  int32_t idle = now - s.LastKeySeconds;
  if (idle <= 0 || idle > kIdleHold) ShowIdleField(d, idle);

  bool taken = false;
  if (d.m.keyboard.KeyPressed()) {
    TakeLocalKey(d, now);
    taken = true;
  } else {
    Poll poll = !s.LocalMode ? (s.RemoteInput ? PollCaller(d) : Poll::kNothing) : PollLocalLine(d);
    if (poll == Poll::kGone) {
      ShowTimeLeftField(d, remaining);
      s.LastKey = 0;
      return true;
    }
    taken = poll == Poll::kByte;
  }

  ShowTimeLeftField(d, remaining);
  LastMinuteNotice(d, now);
  if (now >= s.EndSeconds) RunHook(d, s.TimeOutHook, DefaultTimeOutHook);
  idle = now - s.LastKeySeconds;
  if (idle > kWarnAfter && !s.InactivityWarned) InactivityWarning(d);
  if (idle > kLimitAfter) RunHook(d, s.InactivityHook, DefaultInactivityHook);
  return taken;
}

// Sleeps until input may be there or the clock's next whole second.
void IdleUntilNextSecond(Door& d) {
  d.m.console.Present();
  FlushToCaller(d);
  d.m.input_wait.WaitForInput(ClockMsToNextSecond(d));
}

}  // namespace

uint8_t DefaultKeyFilter(Door&, uint8_t ch, uint8_t) {
  return ch;
}

void DefaultInactivityHook(Door& d) {
  DoorShutdown(d);
}

void DefaultTimeOutHook(Door& d) {
  DoorShutdown(d);
}

uint8_t DoorWaitKey(Door& d) {
  if (d.s.HungUp) return 0;
  d.s.LastKeySeconds = ClockSeconds(d);
  d.s.InactivityWarned = false;
  bool prompt_out = false;
  while (!PollingPass(d, &prompt_out)) IdleUntilNextSecond(d);
  return d.s.LastKey;
}

}  // namespace qx
