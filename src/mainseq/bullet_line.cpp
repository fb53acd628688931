// BulletLine; see bullet_line.h.
#include "mainseq/bullet_line.h"

namespace qx {

void BulletLine(Door& d, const UserRecord& user, const ShortString& text, int16_t line_ends) {
  DoorSetColor(d, 9);
  DoorWriteChar(d, user.Ansi ? 0xFE : '*');
  DoorSetColor(d, 11);
  DoorWrite(d, " " + text, line_ends);
}

}  // namespace qx
