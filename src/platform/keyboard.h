// The local keyboard as the PC's BIOS offers it: a test whether a key is
// waiting, which never blocks, and a read of one key that gives a character,
// or 0 followed (on the next read) by an extended code: F1 = 0;59 .. F10 =
// 0;68, Home 71, Up 72, PgUp 73, Left 75, Right 77, End 79, Down 80, PgDn 81,
// Ins 82, Del 83.  With no local terminal (or one that is the caller's) no
// key is ever waiting.
#pragma once

#include <cstdint>

namespace qx {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool KeyPressed() = 0;
  virtual uint8_t ReadKey() = 0;  // only called when KeyPressed() is true
  // A descriptor that becomes readable when a key may be waiting, or -1.
  virtual int WaitFd() const { return -1; }
};

}  // namespace qx
