// The local terminal's view of the screen: the bytes that turn what the
// terminal shows (`before`) into `after`.  Only changed cells are drawn,
// each run placed with CSI row;col H (1-based, rows 1..25, columns 1..80 of
// the terminal's top left), glyphs in UTF-8, colours as SGR: 30-37 and
// 90-97 (bright) foreground, 40-47 background, 5 for blink.  The cursor is
// put where the screen's cursor is at the end.
#include <string>

#include "platform/pc_colours.h"
#include "platform/posix/console/screen_render.h"

namespace qx {
namespace {

std::string TerminalSgr(uint8_t attr) {
  int fg = AttrForeground(attr);
  std::string s = "\x1b[0";
  if (AttrBlink(attr)) s += ";5";
  s += ";" + std::to_string((fg & 8 ? 90 : 30) + AnsiColourIndex(fg));
  s += ";" + std::to_string(40 + AnsiColourIndex(AttrBackground(attr))) + "m";
  return s;
}

void AppendCursorTo(int col, int row, std::string* out) {
  *out += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

}  // namespace

std::string RenderDiff(const Screen* before, const Screen& after) {
  std::string out;
  if (before == nullptr) out = "\x1b[0m\x1b[2J";
  int attr = -1;
  int next_col = 0, next_row = 0;  // where the terminal prints next
  bool drew = false;
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int col = 1; col <= Screen::kCols; ++col) {
      const Cell& c = after.at(col, row);
      if (before != nullptr && before->at(col, row) == c) continue;
      if (row != next_row || col != next_col) AppendCursorTo(col, row, &out);
      if (c.attr != attr) {
        out += TerminalSgr(c.attr);
        attr = c.attr;
      }
      out.append(Cp437Glyph(c.ch));
      next_col = col + 1;  // past column 80 this never matches: re-placed
      next_row = row;
      drew = true;
    }
  }
  if (drew) out += "\x1b[0m";
  bool cursor_moved = before == nullptr || before->cursor_col() != after.cursor_col() ||
                      before->cursor_row() != after.cursor_row();
  if (drew || cursor_moved) AppendCursorTo(after.cursor_col(), after.cursor_row(), &out);
  return out;
}

}  // namespace qx
