// The run's status lines; see bullet_line.h.
#include "mainseq/bullet_line.h"

#include "platform/pc_colours.h"
#include "util/text_utils.h"

namespace qx {

void BulletLine(Door& d, const UserRecord& user, const ShortString& text, int16_t line_ends) {
  DoorSetColor(d, kLightBlue);
  DoorWriteChar(d, user.Ansi ? 0xFE : '*');
  // The colour is not put back afterwards, so light cyan on black stays current for whatever is
  // written next.
  DoorSetColor(d, kLightCyan);
  DoorWrite(d, " " + text, line_ends);
}

void LocalLine(Machine& m, const ShortString& text) {
  m.console.Write(text.view());
  m.console.NewLine();
}

// Only reports: RecoverDeliveries calls this and returns, leaving the records unsettled.
void CannotList(Machine& m, const ShortString& what, const ShortString& dir, uint16_t e) {
  LocalLine(m, "Cannot look for " + what + " in " + dir + ": DOS error " + IntToStr(e) + ".");
}

void LocalLineNow(Machine& m, const ShortString& text) {
  LocalLine(m, text);
  // Without this the line might not show until a later Present, such as the one before a key wait.
  m.console.Present();
}

}  // namespace qx
