// Renderers of the screen: the text, ANSI and HTML dumps, and RenderDiff fed
// through a real terminal emulator (libvterm) whose screen must then show
// exactly the Screen's glyphs, colours, blink and cursor.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "platform/cp437.h"
#include "platform/posix/console/screen_render.h"

namespace qx {
namespace {

size_t CountCodePoints(std::string_view utf8) {
  size_t n = 0;
  // Continuation bytes of UTF-8 have the form 10xxxxxx, so counting the bytes that are not of that
  // form counts characters: ▌ is E2 96 8C and adds 1, not 3.
  for (char c : utf8) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

// Splits the text at each line end and expects the last line to have one too; a tail without it
// fails the test and is not among the returned lines.
std::vector<std::string> Lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t next; (next = text.find(end, pos)) != std::string::npos; pos = next + end.size()) {
    lines.push_back(text.substr(pos, next - pos));
  }
  EXPECT_EQ(pos, text.size()) << "text after the last line end";
  return lines;
}

TEST(ScreenDumpTest, TextIs25LinesOf80Glyphs) {
  Screen s;
  s.PutText(1, 25, "\xDD", 0x19);
  s.PutText(80, 25, "\xDE", 0x19);
  // The length is given because the text starts with a zero byte, which would end a plain C string
  // at once.
  s.PutText(1, 1, std::string("\x00\x07\r\n", 4), 7);
  std::vector<std::string> lines = Lines(DumpText(s), "\n");
  ASSERT_EQ(lines.size(), 25u);
  for (const std::string& line : lines) EXPECT_EQ(CountCodePoints(line), 80u) << line;
  EXPECT_EQ(lines[24].substr(0, 3), "▌");
  EXPECT_EQ(lines[24].substr(lines[24].size() - 3), "▐");
  // Ten bytes hold four glyphs here: one byte for the blank that stands for 0 and three for each
  // of the others.
  EXPECT_EQ(lines[0].substr(0, 10), " •♪◙");  // 0, BEL, CR, LF as glyphs
  EXPECT_EQ(lines[1], std::string(80, ' '));
}

TEST(ScreenDumpTest, AnsiIsCp437WithColoursAndCrLf) {
  Screen s;
  s.PutText(1, 1, "A\xFE", 0x9E);  // blinking yellow on blue
  s.PutText(1, 2, "\x1b", 0x07);   // a control byte never goes out raw
  std::string ans = DumpAnsi(s);
  std::vector<std::string> lines = Lines(ans, "\r\n");
  ASSERT_EQ(lines.size(), 25u);
  // 0x9E splits into blink 0x80 (5), background 1 (blue, 44) and foreground 14, which is bold (1)
  // plus 6 (yellow, 33).
  EXPECT_EQ(lines[0], "\x1b[0m\x1b[0;1;5;33;44mA\xFE\x1b[0m");
  // The 0x1B cell goes out as a space, and the 79 blanks after it are left out.
  EXPECT_EQ(lines[1], "\x1b[0;37;40m \x1b[0m");
  EXPECT_EQ(lines[2], "\x1b[0;37;40m \x1b[0m");  // every row prints a glyph
}

TEST(ScreenDumpTest, HtmlHasPcColoursBlinkAndEscapes) {
  Screen s;
  s.PutText(1, 1, "<&>", 0x8C);
  std::string html = DumpHtml(s);
  EXPECT_NE(html.find("<pre>"), std::string::npos);
  // 0x8C is blink (k), background 0 (b0) and foreground 12 (f12).
  EXPECT_NE(html.find("<span class=\"f12 b0 k\">&lt;&amp;&gt;</span>"), std::string::npos);
  EXPECT_NE(html.find(".f6{color:#aa5500}"), std::string::npos);  // brown
  EXPECT_NE(html.find(".b1{background:#0000aa}"), std::string::npos);
  EXPECT_EQ(html.find("<&>"), std::string::npos);
}

// An emulated terminal, by default 30 x 100: bigger than the screen, so
// anything drawn outside 80 x 25 would show.
class Emulator {
 public:
  explicit Emulator(int rows = kRows, int cols = kCols) : vt_(vterm_new(rows, cols), vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
  }
  void Feed(const std::string& bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }
  VTermScreenCell CellAt(int col, int row) const {
    VTermScreenCell cell;
    // Columns and rows count from 1 as on Screen, while libvterm counts from 0 and takes the row
    // first.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell;
  }
  std::pair<int, int> Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return {pos.col + 1, pos.row + 1};
  }
  static constexpr int kRows = 30, kCols = 100;

 private:
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  // Belongs to the VTerm and goes with it, so this is a plain pointer that is not freed
  // separately.
  VTermScreen* screen_;
};

// The terminal's colour index for each PC colour: ANSI puts red at 1 and
// blue at 4; the bright colours are 8..15.
constexpr int kTerminalIndex[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// A default or RGB colour gives -1, which equals no entry of kTerminalIndex, so a cell whose
// colour was never set cannot pass for black or grey.
int IndexOf(const VTermColor& c) {
  return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

// Compares the emulator with the screen; reports the first difference.
::testing::AssertionResult ShowsScreen(const Emulator& em, const Screen& s) {
  for (int row = 1; row <= Emulator::kRows; ++row) {
    for (int col = 1; col <= Emulator::kCols; ++col) {
      VTermScreenCell got = em.CellAt(col, row);
      // libvterm reports 0 for a cell in which nothing was drawn; to the eye it is the same as a
      // space.
      char32_t ch = got.chars[0] == 0 ? U' ' : got.chars[0];
      std::string at = " at " + std::to_string(col) + "," + std::to_string(row);
      if (col > 80 || row > 25) {
        if (ch != U' ') return ::testing::AssertionFailure() << "drawn outside" << at;
        continue;
      }
      const Cell& want = s.at(col, row);
      if (ch != Cp437CodePoint(want.ch) || got.width != 1) {
        return ::testing::AssertionFailure() << "glyph of " << int(want.ch) << at;
      }
      // The attribute holds the foreground in bits 0 to 3, the background in bits 4 to 6 and blink
      // in bit 7: 0x9E wants index 11 on index 4, blinking. Bold must be off, as bright colours
      // have to arrive as indexes 8 to 15.
      if (IndexOf(got.fg) != kTerminalIndex[want.attr & 15] ||
          IndexOf(got.bg) != kTerminalIndex[(want.attr >> 4) & 7] ||
          static_cast<bool>(got.attrs.blink) != (want.attr >= 128) || got.attrs.bold) {
        return ::testing::AssertionFailure() << "colours of attribute " << int(want.attr) << at;
      }
    }
  }
  if (em.Cursor() != std::pair{s.cursor_col(), s.cursor_row()}) {
    return ::testing::AssertionFailure()
           << "cursor at " << em.Cursor().first << "," << em.Cursor().second;
  }
  return ::testing::AssertionSuccess();
}

// Draws all cells and the cursor from the caller's generator, which moves on, so a test can go on
// drawing new values from the same seed.
Screen RandomScreen(std::mt19937* rng) {
  Screen s;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      s.at(col, row) =
          Cell{static_cast<uint8_t>((*rng)() & 0xFF), static_cast<uint8_t>((*rng)() & 0xFF)};
    }
  }
  s.GotoXY(1 + (*rng)() % 80, 1 + (*rng)() % 25);
  return s;
}

// A screen whose rows are full, empty right after a full one, partly
// filled, blank on a coloured background, and with control glyphs.
Screen AnsiDumpScreen() {
  Screen s;
  std::mt19937 rng(25);
  for (int row = 1; row <= 25; ++row) {
    int kind = row % 5;
    // Row 5 is full and row 6 empty, row 7 gets 1 to 79 cells, row 8 is full again and row 9 is 80
    // blanks on red. Row 25 is full, so the dump is also tested with a full last row.
    int width = kind == 0 ? 80 : kind == 1 ? 0 : kind == 2 ? 1 + rng() % 79 : 80;
    for (int col = 1; col <= width; ++col) {
      uint8_t ch = static_cast<uint8_t>(kind == 4 ? ' ' : 32 + rng() % 224);
      s.at(col, row) = Cell{ch, static_cast<uint8_t>(kind == 4 ? 0x40 : rng())};
    }
  }
  // Row 1 is one of the empty rows, so these four control bytes are all it holds.
  s.PutText(1, 1, "\x1b\r\n\x1a", 0x07);
  return s;
}

TEST(ScreenDumpTest, AnsiReplaysOnAVtTerminalAsTheScreen) {
  Screen s = AnsiDumpScreen();
  std::string utf8;  // what a terminal set to CP437 would see, as UTF-8
  for (char c : DumpAnsi(s)) {
    uint8_t b = static_cast<uint8_t>(c);
    // Bytes from 0x80 up are glyphs and need translating; the escape sequences and line ends lie
    // below that and must reach the emulator raw.
    if (b >= 0x80)
      utf8.append(Cp437Glyph(b));
    else
      utf8.push_back(c);
  }
  // Exactly the size of the dump, so full rows end at the right margin, and one wrap or scroll too
  // many shifts the rows and shows up as wrong glyphs.
  Emulator em(25, 80);
  em.Feed(utf8);
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const Cell& want = s.at(col, row);
      VTermScreenCell got = em.CellAt(col, row);
      char32_t ch = got.chars[0] == 0 ? U' ' : got.chars[0];
      bool control = want.ch < 0x20 || want.ch == 0x7F;
      ASSERT_EQ(ch, control ? U' ' : Cp437CodePoint(want.ch)) << col << "," << row;
      // The dump leaves trailing blanks out, so their colours never reach the emulator. A space on
      // black without blink is skipped wherever it stands in the row.
      if (want.ch == ' ' && (want.attr & 0xF0) == 0) continue;  // trailing blanks
      // Unlike in ShowsScreen, a bright foreground is expected as a base colour plus bold: 14 is
      // checked as index 3 with bold on.
      EXPECT_EQ(IndexOf(got.fg), kTerminalIndex[want.attr & 7]) << col << "," << row;
      EXPECT_EQ(static_cast<bool>(got.attrs.bold), (want.attr & 8) != 0);
      EXPECT_EQ(IndexOf(got.bg), kTerminalIndex[(want.attr >> 4) & 7]);
      EXPECT_EQ(static_cast<bool>(got.attrs.blink), want.attr >= 128);
    }
  }
}

TEST(ScreenDumpTest, AnsiRendersAs80By25OnAPcStyleReader) {
  if (system("command -v ansilove >/dev/null") != 0) GTEST_SKIP() << "no ansilove";
  std::string base = "/tmp/qx_ans_" + std::to_string(getpid());
  {
    // The stream lives in its own block so that the file is flushed and closed before ansilove
    // reads it.
    std::ofstream out(base + ".ans", std::ios::binary);
    out << DumpAnsi(AnsiDumpScreen());
  }
  ASSERT_EQ(system(("ansilove -o " + base + ".png " + base + ".ans >/dev/null 2>&1").c_str()), 0);
  std::ifstream png(base + ".png", std::ios::binary);
  // A PNG starts with an 8-byte signature, then the length and type of the IHDR chunk, so the
  // big-endian width is at 16 and the height at 20. If the read fails, the zeros fail the size
  // checks.
  unsigned char header[24] = {};
  png.read(reinterpret_cast<char*>(header), sizeof header);
  auto be32 = [&](int at) {
    return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
  };
  EXPECT_EQ(be32(16), 80 * 8);   // 8 x 16 pixel glyphs
  EXPECT_EQ(be32(20), 25 * 16);  // a full row must not add an empty one
  unlink((base + ".ans").c_str());
  unlink((base + ".png").c_str());
}

TEST(RenderDiffTest, FullRedrawShowsEveryGlyphAndAttribute) {
  Screen s;
  // 256 cells take three full rows and 16 cells of row 4. The next loop fills rows 5 to 8 with the
  // codes reversed, so each code is seen under two attributes, i and 255 - i.
  for (int i = 0; i < 256; ++i)
    s.at(1 + i % 80, 1 + i / 80) = Cell{static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
  for (int i = 0; i < 256; ++i) {
    s.at(1 + i % 80, 5 + i / 80) = Cell{static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i)};
  }
  s.PutText(80, 25, "\xDE", 0x19);  // the bottom right cell must not scroll
  s.GotoXY(7, 12);
  Emulator em;
  // Leaves text and a red pen behind: with nullptr as the old screen, RenderDiff may not count on
  // a blank terminal or default colours.
  em.Feed("garbage left by someone else\x1b[31m");
  em.Feed(RenderDiff(nullptr, s));
  EXPECT_TRUE(ShowsScreen(em, s));
}

TEST(RenderDiffTest, DiffsKeepTheTerminalEqualToTheScreen) {
  std::mt19937 rng(1992);
  Screen shown = RandomScreen(&rng);
  Emulator em;
  em.Feed(RenderDiff(nullptr, shown));
  ASSERT_TRUE(ShowsScreen(em, shown));
  for (int round = 0; round < 40; ++round) {
    Screen next = shown;
    int changes = 1 + rng() % 30;
    for (int i = 0; i < changes; ++i) {
      next.at(1 + rng() % 80, 1 + rng() % 25) =
          Cell{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    }
    next.set_attr(static_cast<uint8_t>(rng()));
    if (round % 3 == 0) next.Write("scrolled\r\n");  // text output through the console
    if (round % 5 == 0) next.GotoXY(1 + rng() % 80, 1 + rng() % 25);
    std::string diff = RenderDiff(&shown, next);
    // Counted by comparison, not taken from changes: two draws can hit the same cell, a draw can
    // repeat the old value, and Write changes cells too.
    int changed = 0;
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) changed += !(shown.at(col, row) == next.at(col, row));
    }
    // Position, colours and a glyph at most per changed cell: only those are drawn.
    EXPECT_LE(diff.size(), 30u * changed + 20) << "round " << round;
    // The same emulator is fed in all rounds, so each difference must build on what the earlier
    // ones left. A mismatch ends the test, as later rounds would start from a wrong picture.
    em.Feed(diff);
    ASSERT_TRUE(ShowsScreen(em, next)) << "round " << round;
    shown = next;
  }
}

TEST(RenderDiffTest, NothingChangedGivesNoBytesAndACursorMoveOnlyMovesIt) {
  Screen s;
  s.Write("hello");
  EXPECT_EQ(RenderDiff(&s, s), "");
  Screen moved = s;
  moved.GotoXY(10, 20);
  // The sequence takes the row first, so column 10, row 20 becomes 20;10.
  EXPECT_EQ(RenderDiff(&s, moved), "\x1b[20;10H");
}

}  // namespace
}  // namespace qx
