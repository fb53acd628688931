// The local terminal as the PC keyboard.  The terminal is put in raw mode
// (no echo, no line editing, no signals from Ctrl-C, no CR/LF translation;
// output processing stays as it was) and restored by Restore() and the
// destructor.  Reads never block: whatever is there is taken with poll() and
// a zero timeout and decoded by KeyDecoder.  Only while the start of an
// escape sequence waits for the rest does KeyPressed wait, for at most
// KeyDecoder::kEscTimeoutMs, so that a lone ESC counts at once.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/keyboard.h"
#include "platform/posix/console/key_decoder.h"

namespace qx {

class TtyKeyboard final : public Keyboard {
 public:
  explicit TtyKeyboard(int fd);
  ~TtyKeyboard() override { Restore(); }
  TtyKeyboard(const TtyKeyboard&) = delete;
  TtyKeyboard& operator=(const TtyKeyboard&) = delete;

  bool KeyPressed() override;
  uint8_t ReadKey() override;  // 0 when nothing is waiting
  int WaitFd() const override { return closed_ ? -1 : fd_; }

  void Restore();  // the terminal settings found at construction

 private:
  bool ReadAvailable(int timeout_ms);  // false when nothing came
  int fd_;
  bool raw_ = false;
  bool closed_ = false;  // end of file or error: nothing more will come
  termios saved_{};
  KeyDecoder decoder_;
  std::string keys_;
  size_t next_ = 0;
};

}  // namespace qx
