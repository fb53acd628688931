// The text screen's own behaviour: console output at the cursor inside the
// text window (as the PC's CRT unit does it), the window and cursor, and
// direct writes into the cell buffer.  Columns 1..80, rows 1..25; the cursor
// is kept in absolute coordinates.
#include "platform/screen.h"

namespace qx {

Screen::Screen() {
  cells_.fill(Cell{});
}

void Screen::Write(uint8_t ch) {
  switch (ch) {
    case '\r':
      cursor_col_ = window_.x1;
      return;
    case '\n':
      if (cursor_row_ < window_.y2) {
        ++cursor_row_;
      } else {
        ScrollWindowUp();
      }
      return;
    case 8:
      if (cursor_col_ > window_.x1) --cursor_col_;
      return;
    case 7:
      return;
    default:
      break;
  }
  at(cursor_col_, cursor_row_) = Cell{ch, attr_};
  if (cursor_col_ < window_.x2) {
    ++cursor_col_;
    return;
  }
  // The CRT driver wraps as soon as the right edge has been written.
  NewLine();
}

void Screen::Write(std::string_view cp437) {
  for (char c : cp437) Write(static_cast<uint8_t>(c));
}

void Screen::NewLine() {
  Write('\r');
  Write('\n');
}

void Screen::ClearWindow() {
  for (int row = window_.y1; row <= window_.y2; ++row) {
    for (int col = window_.x1; col <= window_.x2; ++col) at(col, row) = Cell{' ', attr_};
  }
  cursor_col_ = window_.x1;
  cursor_row_ = window_.y1;
}

void Screen::SetWindow(const Window& w) {
  if (w.x1 < 1 || w.y1 < 1 || w.x2 > kCols || w.y2 > kRows || w.x1 > w.x2 || w.y1 > w.y2) return;
  window_ = w;
  cursor_col_ = w.x1;  // as the CRT unit's Window does: cursor home
  cursor_row_ = w.y1;
}

void Screen::GotoXY(int x, int y) {
  int col = window_.x1 + x - 1;
  int row = window_.y1 + y - 1;
  if (x < 1 || y < 1 || col > window_.x2 || row > window_.y2) return;
  cursor_col_ = col;
  cursor_row_ = row;
}

void Screen::PutText(int col, int row, std::string_view cp437, uint8_t attr) {
  long index = static_cast<long>(row - 1) * kCols + (col - 1);
  for (char c : cp437) {
    if (index >= static_cast<long>(cells_.size())) return;
    if (index >= 0) cells_[index] = Cell{static_cast<uint8_t>(c), attr};
    ++index;
  }
}

void Screen::ScrollWindowUp() {
  for (int row = window_.y1; row < window_.y2; ++row) {
    for (int col = window_.x1; col <= window_.x2; ++col) at(col, row) = at(col, row + 1);
  }
  for (int col = window_.x1; col <= window_.x2; ++col) at(col, window_.y2) = Cell{' ', attr_};
}

}  // namespace qx
