// RawTerminal (see raw_terminal.h).  Settings change with TCSANOW: waiting
// for the output to drain could hang on a caller who stopped reading.
#include "platform/posix/line/raw_terminal.h"

#include <unistd.h>

namespace qx {

bool RawTerminal::Enter(int fd) {
  Restore();
  struct termios t;
  if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) return false;
  saved_ = t;
  ::cfmakeraw(&t);  // leaves the speed and CLOCAL/HUPCL alone
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
  fd_ = fd;
  return true;
}

void RawTerminal::Restore() {
  if (fd_ < 0) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);  // a line already gone cannot be helped
  fd_ = -1;
}

}  // namespace qx
