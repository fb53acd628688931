// RawTerminal: a terminal put in raw mode (no echo, no line editing, no
// signals from the caller's keys, no CR/LF translation, 8 data bits, one
// byte per read) with its speed and modem settings kept, and its saved
// settings put back by Restore() or the destructor.
#pragma once

#include <termios.h>

namespace qx {

class RawTerminal {
 public:
  RawTerminal() = default;
  ~RawTerminal() { Restore(); }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Saves fd's settings and sets raw mode; false when fd is no terminal or
  // its settings cannot be read or set.
  bool Enter(int fd);
  void Restore();
  bool active() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  struct termios saved_ {};
};

}  // namespace qx
