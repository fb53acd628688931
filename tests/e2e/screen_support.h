// What the screen tests of the built program share: the caller's byte
// stream shown by a real terminal emulator (libvterm, 80 x 25, CP437 font),
// the same stream as ANSI art for ansilove, PNG headers, the local screen's
// text dump, and a private tmux server whose pane is read back as cells.
//
// Coordinates: rows and columns count from 1, as on the PC screen; a row of
// text is 80 glyphs in UTF-8.  Times in milliseconds; every wait polls with
// a time-out (kWaitMs unless given).
#pragma once

#include <vterm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/e2e_support.h"

namespace qx::e2e {

// The caller's CP437 bytes as a UTF-8 terminal needs them: bytes 0x80..0xFF
// become their glyphs (what a PC font shows); controls and ASCII stay.
std::string Cp437StreamToUtf8(std::string_view cp437);

// A terminal of rows x 80 fed with the caller's bytes.
class VtScreen {
 public:
  explicit VtScreen(int rows = 25, int cols = 80);
  void Feed(std::string_view cp437);
  std::string Row(int row) const;  // cols glyphs, blanks for empty cells
  int rows() const { return rows_; }

 private:
  int rows_, cols_;
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_;
};

// The stream as ANSI art, the form ansilove draws: a backspace becomes the
// cursor-left sequence (what a terminal does with it), a form feed a line
// feed (a VT terminal's reading of it, so the pages of the session follow
// each other as in a terminal's scroll-back).
std::string AnsiArtOf(std::string_view cp437);
// The number of text rows ansilove draws for such art: the rows down to the
// last one that holds a glyph (CR LF line ends, no cursor addressing).
int ArtRows(std::string_view art);

// Width and height from a PNG file's header; nullopt when it is not a PNG.
struct PngSize {
  uint32_t width = 0, height = 0;
};
std::optional<PngSize> ReadPngSize(const std::string& path);

// The .txt screen dump: 25 rows of 80 glyphs; empty when unreadable.
std::vector<std::string> ReadTextDump(const std::string& path);

// Quotes a word for sh.
std::string ShellQuote(std::string_view word);

// One cell of a tmux pane read with capture-pane -e: its glyph (UTF-8) and
// its colours as PC colour numbers (0..15), -1 for the terminal's default.
struct PaneCell {
  std::string glyph = " ";
  int fg = -1, bg = -1;
};
using PaneRow = std::vector<PaneCell>;  // 80 cells
// Parses capture-pane -p -e output (SGR state carries over line ends).
std::vector<PaneRow> ParsePane(std::string_view captured, int cols = 80);
std::string TextOf(const PaneRow& row);  // the glyphs
// The cells from column `col` on, `n` of them, as text.
std::string TextAt(const PaneRow& row, int col, int n);

// A tmux server of our own on a socket in `dir`, one 80 x 25 window with
// tmux's own status line off, running `script` (an sh script written to
// dir/pane.sh).  The destructor kills this server and nothing else.
class Tmux {
 public:
  Tmux(const std::string& dir, std::string_view script, int cols = 80, int rows = 25);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  bool started() const { return started_; }
  // The pane's visible text rows (25), or with colours.
  std::vector<std::string> Text();
  std::vector<PaneRow> Cells();
  // Everything in the pane's history and screen, as text lines.
  std::vector<std::string> History();
  void SendLiteral(std::string_view text);  // typed as it stands
  void SendKey(std::string_view key);       // a tmux key name: Enter, F1, ...
  bool Resize(int cols, int rows);          // the pane's terminal, as a user drags it
  // Polls the pane until `done` holds; on time-out the failure shows the pane.
  ::testing::AssertionResult WaitFor(
      const std::function<bool(const std::vector<std::string>&)>& done, std::string_view what,
      int timeout_ms = kWaitMs);
  // Polls until some row of the pane contains `text`.
  ::testing::AssertionResult WaitForText(std::string_view text, int timeout_ms = kWaitMs);

 private:
  RunResult Command(std::vector<std::string> args);
  std::string socket_;
  bool started_ = false;
};

// Polls `path` until it exists and holds a line; its first line, or nullopt.
std::optional<std::string> WaitForFile(const std::string& path, int timeout_ms = kWaitMs);

}  // namespace qx::e2e
