// The text screen model: console output inside a narrowed window, direct
// writes, clearing, window and cursor rules.
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace qx {
namespace {

// A 10 x 4 window at columns 11..20, rows 5..8.  The rest of the screen is
// filled with 'x' in attribute 0x4F so that spills show.
constexpr Window kWin{11, 5, 20, 8};

// The fill goes in before SetWindow and covers all 25 rows in screen coordinates. The attribute
// must be set before ClearWindow, which paints the window's blanks in it and leaves the cursor at
// the top left corner.
Screen NarrowedScreen() {
  Screen s;
  for (int row = 1; row <= 25; ++row) s.PutText(1, row, std::string(80, 'x'), 0x4F);
  s.SetWindow(kWin);
  s.set_attr(0x1E);
  s.ClearWindow();
  return s;
}

// Here y counts from 1 inside the window, so y = 2 reads screen row 6, columns 11 to 20.
// Attributes are not compared.
std::string WindowRow(const Screen& s, int y) {
  std::string out;
  for (int col = kWin.x1; col <= kWin.x2; ++col)
    out.push_back(static_cast<char>(s.at(col, kWin.y1 + y - 1).ch));
  return out;
}

// Compares character and attribute with the fill of NarrowedScreen, so it suits only screens made
// there.
bool OutsideUntouched(const Screen& s) {
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      bool inside = col >= kWin.x1 && col <= kWin.x2 && row >= kWin.y1 && row <= kWin.y2;
      if (!inside && !(s.at(col, row) == Cell{'x', 0x4F})) return false;
    }
  }
  return true;
}

struct WriteCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> rows;  // window rows 1..4, padded with blanks
  int x, y;                       // cursor afterwards, window-relative
};

std::string Pad(std::string s) {
  s.resize(10, ' ');
  return s;
}

// In bs_stops_at_left_edge, X replaces A after two backspaces, the next three stop at column 1 and
// Y replaces X, which leaves YB. A row wraps as soon as its tenth character is written, so a
// backspace after it stays on the next row. The control byte case gives its length because a zero
// byte would otherwise end the literal.
TEST(ScreenTest, ConsoleOutputInsideNarrowedWindow) {
  const std::vector<WriteCase> cases = {
      {"cr_to_left_edge", "AB\rC", {"CB"}, 2, 1},
      {"lf_keeps_column", "AB\nC", {"AB", "  C"}, 4, 2},
      {"bs_stops_at_left_edge", "AB\b\bX\b\b\bY", {"YB"}, 2, 1},
      {"bel_changes_no_cell", "A\aB", {"AB"}, 3, 1},
      {"control_bytes_are_glyphs",
       std::string("\x01\x1b\x00\t\x0c", 5),
       {std::string("\x01\x1b\x00\t\x0c", 5)},
       6,
       1},
      {"wrap_at_right_edge", "0123456789AB", {"0123456789", "AB"}, 3, 2},
      {"full_line_wraps_at_once", "0123456789", {"0123456789"}, 1, 2},
      {"lf_scrolls_at_bottom", "1\r\n2\r\n3\r\n4\r\n5", {"2", "3", "4", "5"}, 2, 4},
      {"wrap_scrolls_at_bottom", "\n\n\n0123456789AB", {"", "", "0123456789", "AB"}, 3, 4},
      {"bs_after_wrap_stays_on_new_line", "0123456789\bZ", {"0123456789", "Z"}, 2, 2},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s = NarrowedScreen();
    s.Write(c.bytes);
    for (int y = 1; y <= 4; ++y) {
      std::string want = Pad(y <= static_cast<int>(c.rows.size()) ? c.rows[y - 1] : "");
      EXPECT_EQ(WindowRow(s, y), want) << "row " << y;
    }
    EXPECT_EQ(s.WhereX(), c.x);
    EXPECT_EQ(s.WhereY(), c.y);
    EXPECT_TRUE(OutsideUntouched(s));
  }
}

TEST(ScreenTest, WrittenAndScrolledInCellsTakeTheCurrentAttribute) {
  Screen s = NarrowedScreen();
  s.set_attr(0x8C);
  s.Write("A");
  EXPECT_EQ(s.at(11, 5), (Cell{'A', 0x8C}));
  s.set_attr(0x27);
  s.Write("\n\n\n\n");  // one scroll: the new bottom row is blank in 0x27
  EXPECT_EQ(s.at(11, 8), (Cell{' ', 0x27}));
  EXPECT_EQ(s.at(20, 8), (Cell{' ', 0x27}));
  // ClearWindow painted this blank in 0x1E; scrolling moves a cell together with its attribute and
  // does not recolour it.
  EXPECT_EQ(s.at(12, 7), (Cell{' ', 0x1E}));  // scrolled up from row 8
  EXPECT_TRUE(OutsideUntouched(s));
}

TEST(ScreenTest, ClearWindowFillsOnlyTheWindowAndHomesTheCursor) {
  Screen s = NarrowedScreen();
  s.Write("hello\r\nworld");
  s.set_attr(0x70);
  s.ClearWindow();
  for (int row = kWin.y1; row <= kWin.y2; ++row) {
    for (int col = kWin.x1; col <= kWin.x2; ++col) EXPECT_EQ(s.at(col, row), (Cell{' ', 0x70}));
  }
  EXPECT_EQ(s.cursor_col(), 11);
  EXPECT_EQ(s.cursor_row(), 5);
  EXPECT_TRUE(OutsideUntouched(s));
}

TEST(ScreenTest, WindowAndCursorRules) {
  Screen s;
  s.GotoXY(40, 10);
  s.SetWindow(Window{1, 1, 80, 23});  // homes the cursor
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 1);
  // Each of these breaks one bound: left edge 0, right edge 81, left past right, top past bottom,
  // bottom edge 26. A refused window leaves the earlier one in force.
  for (Window bad : {Window{0, 1, 80, 25}, Window{1, 1, 81, 25}, Window{5, 1, 4, 25},
                     Window{1, 10, 80, 9}, Window{1, 1, 80, 26}}) {
    s.SetWindow(bad);
    EXPECT_EQ(s.window(), (Window{1, 1, 80, 23}));
  }
  s.SetWindow(kWin);
  s.GotoXY(3, 2);
  EXPECT_EQ(s.cursor_col(), 13);
  EXPECT_EQ(s.cursor_row(), 6);
  // In a 10 x 4 window 11 and 5 are one past the ends and 0 is one before; a refused position
  // leaves the cursor at 3,2.
  for (auto [x, y] : {std::pair{0, 1}, {11, 1}, {1, 5}, {1, 0}}) {
    s.GotoXY(x, y);
    EXPECT_EQ(s.WhereX(), 3);
    EXPECT_EQ(s.WhereY(), 2);
  }
}

TEST(ScreenTest, PutTextIsRowMajorWithoutCursorOrColourChange) {
  struct Case {
    int col, row;
    std::string text;
    std::vector<std::pair<int, int>> cells;  // where the characters land
  };
  const std::vector<Case> cases = {
      {79, 1, "abc", {{79, 1}, {80, 1}, {1, 2}}}, {1, 25, "abc", {{1, 25}, {2, 25}, {3, 25}}},
      {79, 25, "abc", {{79, 25}, {80, 25}}},  // the third is past the screen
      {80, 24, "ab", {{80, 24}, {1, 25}}},        {5, 5, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.col) + "," + std::to_string(c.row));
    Screen s;
    s.SetWindow(kWin);
    s.GotoXY(2, 2);
    s.set_attr(0x1E);
    s.PutText(c.col, c.row, c.text, 0x9F);
    // The reference screen gets the same window, cursor and attribute and has its cells set
    // directly, so the two can differ only through PutText.
    Screen expected;
    expected.SetWindow(kWin);
    expected.GotoXY(2, 2);
    expected.set_attr(0x1E);
    // Runs over the cells and not the text, as at 79,25 there are two cells for three characters.
    for (size_t i = 0; i < c.cells.size(); ++i) {
      expected.at(c.cells[i].first, c.cells[i].second) =
          Cell{static_cast<uint8_t>(c.text[i]), 0x9F};
    }
    EXPECT_EQ(s, expected);
  }
}

}  // namespace
}  // namespace qx
