// The local console: the text screen plus where it is shown.  The program's
// plain console text output (before the door layer, the closing line, the
// launcher's and MoveFile's messages) and the door layer's local side both
// write through it.  The screen is shown on the local terminal, redrawn by
// difference, or the console runs headless with a plain-text log of its
// output; see console/screen_console.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/screen.h"

namespace qx {

class Console {
 public:
  virtual ~Console() = default;

  virtual void Write(std::string_view cp437) = 0;  // console output at the cursor
  virtual void WriteChar(uint8_t ch) = 0;
  virtual void NewLine() = 0;
  virtual void ClearWindow() = 0;
  virtual void SetWindow(const Window& w) = 0;
  virtual void GotoXY(int x, int y) = 0;  // window-relative
  virtual int WhereX() = 0;
  virtual int WhereY() = 0;
  virtual uint8_t TextAttr() = 0;
  virtual void SetTextAttr(uint8_t attr) = 0;
  // Direct write into video memory: no cursor move, colours unchanged.
  virtual void PutText(int col, int row, std::string_view cp437, uint8_t attr) = 0;
  // Shows what changed on the local terminal (a no-op when headless).
  virtual void Present() = 0;
  // Shows the whole screen again, whatever the terminal shows now (a child
  // program wrote to it): afterwards it holds exactly the screen.
  virtual void RedrawAll() = 0;
  virtual const Screen& screen() const = 0;

  // TextColor: the foreground (0..15, +16 for blink... as the PC's CRT unit:
  // bits 0-3 foreground, bit 4 or 7 sets blink) keeping the background.
  void SetForeground(uint8_t c) {
    uint8_t a = TextAttr();
    a = static_cast<uint8_t>((a & 0x70) | (c & 0x0F) | ((c & 0x90) ? 0x80 : 0));
    SetTextAttr(a);
  }
};

}  // namespace qx
