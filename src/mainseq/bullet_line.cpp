// The run's status lines; see bullet_line.h.
#include "mainseq/bullet_line.h"

namespace qx {

void BulletLine(Door& d, const UserRecord& user, const ShortString& text, int16_t line_ends) {
  DoorSetColor(d, 9);
  DoorWriteChar(d, SetHas(user.UserFlags.data(), kUserFlagAnsi) ? 0xFE : '*');
  DoorSetColor(d, 11);
  DoorWrite(d, " " + text, line_ends);
}

void LocalLine(Machine& m, const ShortString& text) {
  m.console.Write(text.view());
  m.console.NewLine();
}

}  // namespace qx
