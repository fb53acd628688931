// RenderDiff on a real terminal: a full redraw and a difference are played
// into a tmux pane, and the pane's text, colours, blink and cursor (read
// back with capture-pane) must be the Screen's.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/posix/console/screen_render.h"

namespace qx {
namespace {

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// One cell as the pane shows it: code point, colour indexes, blink.
struct PaneCell {
  char32_t ch = U' ';
  int fg = -1, bg = -1;
  bool blink = false;
};

// Parses one line of capture-pane -e: SGR sequences and UTF-8 glyphs.  The
// pen carries over from line to line, as capture-pane only writes changes.
std::vector<PaneCell> ParsePaneLine(const std::string& line, PaneCell& pen) {
  std::vector<PaneCell> cells;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t end = line.find_first_of("ABCDEFGHJKmsu", i + 2);
      if (end == std::string::npos) break;
      if (line[end] == 'm') {
        std::vector<int> params;
        std::string body = line.substr(i + 2, end - i - 2);
        for (size_t pos = 0; pos <= body.size();) {
          size_t semi = body.find(';', pos);
          if (semi == std::string::npos) semi = body.size();
          params.push_back(semi > pos ? std::stoi(body.substr(pos, semi - pos)) : 0);
          pos = semi + 1;
        }
        for (size_t k = 0; k < params.size(); ++k) {
          int p = params[k];
          if (p == 0) pen = PaneCell{};
          if (p == 5) pen.blink = true;
          if (p == 25) pen.blink = false;
          if (p >= 30 && p <= 37) pen.fg = p - 30;
          if (p >= 90 && p <= 97) pen.fg = p - 90 + 8;
          if (p >= 40 && p <= 47) pen.bg = p - 40;
          if (p >= 100 && p <= 107) pen.bg = p - 100 + 8;
          if (p == 39) pen.fg = -1;
          if (p == 49) pen.bg = -1;
          if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            (p == 38 ? pen.fg : pen.bg) = params[k + 2];
            k += 2;
          }
        }
      }
      i = end + 1;
      continue;
    }
    uint8_t b = static_cast<uint8_t>(line[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len && i + k < line.size(); ++k) cp = (cp << 6) | (line[i + k] & 0x3F);
    PaneCell c = pen;
    c.ch = cp;
    cells.push_back(c);
    i += len;
  }
  return cells;
}

constexpr std::array<int, 16> kTerminalIndex = {0, 4,  2,  6,  1, 5,  3,  7,
                                                8, 12, 10, 14, 9, 13, 11, 15};

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    socket_ = "qx_console_test_" + std::to_string(getpid());
    file_ = "/tmp/" + socket_ + ".bin";
  }
  void TearDown() override {
    if (!socket_.empty()) Shell("tmux -L " + socket_ + " kill-server 2>/dev/null");
    unlink(file_.c_str());
  }
  // Plays bytes into a fresh 100 x 30 pane (the terminal is bigger than the
  // screen, so that stray output would show).
  void Play(const std::string& bytes) {
    std::ofstream(file_, std::ios::binary) << bytes;
    Shell("tmux -L " + socket_ + " -f /dev/null new-session -d -x 100 -y 30 'cat " + file_ +
          "; sleep 60'");
  }
  std::vector<std::string> Capture(bool escapes) {
    std::string text = Shell("tmux -L " + socket_ + " capture-pane -p -N" + (escapes ? " -e" : ""));
    std::vector<std::string> lines;
    for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      lines.push_back(text.substr(pos, nl - pos));
    }
    return lines;
  }
  std::pair<int, int> Cursor() {
    std::string xy = Shell("tmux -L " + socket_ + " display -p '#{cursor_x} #{cursor_y}'");
    int x = -1, y = -1;
    sscanf(xy.c_str(), "%d %d", &x, &y);
    return {x + 1, y + 1};
  }
  std::string socket_, file_;
};

TEST_F(TmuxTest, PaneShowsTheScreenAfterRedrawAndDifference) {
  Screen first;
  for (int i = 0; i < 256; ++i) {
    first.at(1 + i % 80, 1 + i / 80) = Cell{static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
  }
  first.PutText(1, 25, std::string("\xDD") + std::string(78, ' ') + "\xDE", 0x19);
  first.GotoXY(3, 3);
  Screen second = first;
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    second.at(1 + rng() % 80, 1 + rng() % 24) =
        Cell{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
  }
  second.PutText(2, 25, "QUENDRIX", 0x1F);
  second.PutText(56, 25, "WARN", 0x9B);
  second.GotoXY(40, 12);
  Play(RenderDiff(nullptr, first) + RenderDiff(&first, second));
  std::vector<std::string> lines;
  // The pane is read once the cursor stands where the difference leaves it
  // and two readings in a row agree (the output has ended).
  for (int tries = 0; tries < 200; ++tries) {
    std::vector<std::string> now = Capture(true);
    if (Cursor() == std::pair{40, 12} && now == lines) break;
    lines = now;
    usleep(30000);
  }
  ASSERT_GE(lines.size(), 25u);
  PaneCell pen;
  for (int row = 1; row <= 25; ++row) {
    std::vector<PaneCell> cells = ParsePaneLine(lines[row - 1], pen);
    ASSERT_GE(cells.size(), 80u) << "row " << row;
    for (int col = 1; col <= 80; ++col) {
      const Cell& want = second.at(col, row);
      const PaneCell& got = cells[col - 1];
      std::string where = "col " + std::to_string(col) + " row " + std::to_string(row);
      EXPECT_EQ(got.ch, Cp437CodePoint(want.ch)) << where;
      EXPECT_EQ(got.fg, kTerminalIndex[want.attr & 15]) << where;
      EXPECT_EQ(got.bg, kTerminalIndex[(want.attr >> 4) & 7]) << where;
      EXPECT_EQ(got.blink, want.attr >= 128) << where;
    }
    for (size_t col = 81; col <= cells.size(); ++col) EXPECT_EQ(cells[col - 1].ch, U' ');
  }
  EXPECT_EQ(Cursor(), (std::pair{40, 12}));
}

}  // namespace
}  // namespace qx
