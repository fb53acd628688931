// TtyKeyboard: raw mode by termios, non-blocking reads by poll().  Times for
// the decoder come from CLOCK_MONOTONIC in milliseconds.
#include "platform/posix/console/tty_keyboard.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/host/host_util.h"

namespace qx {

TtyKeyboard::TtyKeyboard(int fd) : fd_(fd) {
  if (tcgetattr(fd_, &saved_) != 0) return;  // not a terminal: read it as it is
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK);
  // With VMIN and VTIME both 0 a read on the terminal returns at once, with 0 bytes when no key is
  // waiting.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // raw_ is set only if the new settings took, so Restore() does nothing when saved_ was not
  // filled or not replaced.
  raw_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
}

void TtyKeyboard::Restore() {
  if (!raw_) return;
  tcsetattr(fd_, TCSANOW, &saved_);
  raw_ = false;
}

bool TtyKeyboard::ReadAvailable(int timeout_ms) {
  if (closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  if (ready <= 0) return false;  // nothing, or EINTR: try again next pass
  char buf[256];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (n <= 0) {
    // In raw mode a read of 0 bytes can just mean no input, so it closes the keyboard only when
    // poll() also reported a hangup or error.
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) || n < 0) closed_ = true;
    return false;
  }
  decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)), MonotonicMs(), &keys_);
  return true;
}

bool TtyKeyboard::KeyPressed() {
  // ReadKey only advances next_; the buffer is emptied here once every decoded key has been handed
  // out.
  if (next_ >= keys_.size()) {
    keys_.clear();
    next_ = 0;
  }
  while (ReadAvailable(0)) {
  }
  // Waiting happens only when no key is ready. If a lone ESC came at 1000 ms and it is now 1020,
  // the deadline is 1050 and the read waits up to 30 ms.
  while (keys_.size() == next_ && decoder_.pending()) {
    int64_t left = decoder_.deadline_ms() - MonotonicMs();
    if (left <= 0 || !ReadAvailable(static_cast<int>(left))) {
      // After the input has closed, no byte can complete the sequence, so the deadline itself is
      // passed as the time and the sequence is settled without waiting.
      decoder_.Tick(closed_ ? decoder_.deadline_ms() : MonotonicMs(), &keys_);
    }
  }
  return next_ < keys_.size();
}

uint8_t TtyKeyboard::ReadKey() {
  if (!KeyPressed()) return 0;
  return static_cast<uint8_t>(keys_[next_++]);
}

}  // namespace qx
