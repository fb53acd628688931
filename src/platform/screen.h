// The PC's 80 x 25 text screen as a value: a character and an attribute per
// cell, the cursor, the text window and the current text attribute, with the
// console's own behaviour for written characters.
//
// Coordinates: columns 1..80 and rows 1..25 count from the top left.  Cell
// access and PutText use absolute screen coordinates; the cursor (GotoXY,
// WhereX, WhereY) is relative to the window, as the PC console keeps it.
// An attribute is foreground + 16 x background (0..7) + 128 for blink.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.h"  // the glyphs a screen shows

namespace qx {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Window {
  int x1 = 1, y1 = 1, x2 = 80, y2 = 25;  // absolute, inclusive
  friend bool operator==(const Window&, const Window&) = default;
};

class Screen {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;

  Screen();

  const Cell& at(int col, int row) const { return cells_[(row - 1) * kCols + (col - 1)]; }
  Cell& at(int col, int row) { return cells_[(row - 1) * kCols + (col - 1)]; }

  // Console output of one character at the cursor in the current attribute:
  // CR to the window's left edge, LF down (scrolling the window at its
  // bottom), BS one column left within the line, BEL leaves the cells alone,
  // every other byte (control glyphs included) is drawn; wrap at the
  // window's right edge.
  void Write(uint8_t ch);
  void Write(std::string_view cp437);
  void NewLine();                   // CR LF
  void ClearWindow();               // current attribute, cursor to the window's top left
  void SetWindow(const Window& w);  // ignored when out of range
  void GotoXY(int x, int y);        // window-relative; ignored when outside
  int WhereX() const { return cursor_col_ - window_.x1 + 1; }
  int WhereY() const { return cursor_row_ - window_.y1 + 1; }
  // Direct write into the buffer at absolute (col, row), row-major, with no
  // cursor move; text beyond row 25 column 80 is dropped.
  void PutText(int col, int row, std::string_view cp437, uint8_t attr);

  uint8_t attr() const { return attr_; }
  void set_attr(uint8_t a) { attr_ = a; }
  const Window& window() const { return window_; }
  int cursor_col() const { return cursor_col_; }  // absolute
  int cursor_row() const { return cursor_row_; }

  friend bool operator==(const Screen&, const Screen&) = default;

 private:
  void ScrollWindowUp();
  std::array<Cell, kCols * kRows> cells_;
  Window window_;
  int cursor_col_ = 1, cursor_row_ = 1;
  uint8_t attr_ = 7;
};

}  // namespace qx
