// DoorReadLine: a line of at most `max_length` characters from DoorWaitKey,
// echoed to both sides.  Accepted: backspace (8), Enter (13), Ctrl-X (24,
// erases the line) and the characters of AllowedChars; on a full line only
// 0, 8 and 13.  Anything else is dropped without echo.  Reading stops at
// Enter or once the caller has hung up.
#include "door/door.h"
#include "util/text_utils.h"

namespace qx {
namespace {

bool Accepted(const Door& d, uint8_t ch, const ShortString& line, int16_t max_length) {
  if (line.size() >= max_length) return ch == 0 || ch == 8 || ch == 13;
  return CharInString(ch, ShortString("\x08\x0D\x18") + d.s.AllowedChars);
}

// Waits for an accepted character; false when the caller hung up first.
bool NextAccepted(Door& d, const ShortString& line, int16_t max_length, uint8_t* ch) {
  for (;;) {
    *ch = DoorWaitKey(d);
    if (Accepted(d, *ch, line, max_length)) return true;
    if (d.s.HungUp) return false;
  }
}

void EraseLine(Door& d, ShortString& line) {
  int n = line.size();
  DoorWrite(d, RepeatChar(n, 8) + RepeatChar(n, ' ') + RepeatChar(n, 8), 0);
  line.clear();
}

}  // namespace

ShortString DoorReadLine(Door& d, int16_t max_length, bool upper_case) {
  ShortString line;
  bool done = false;
  do {
    uint8_t ch = 0;
    if (!NextAccepted(d, line, max_length, &ch)) break;
    if (ch == 24) {
      EraseLine(d, line);
    } else if (ch == 8) {
      if (!line.empty()) {
        DoorWrite(d, "\x08 \x08", 0);
        line.pop_back();
      }
    } else if (ch == 13) {
      done = true;
    } else if (ch != 0) {
      if (upper_case && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
      DoorWriteChar(d, ch);
      line.push_back(ch);  // beyond 255 characters it is echoed and dropped
    }
  } while (!done && !d.s.HungUp);
  return line;
}

}  // namespace qx
