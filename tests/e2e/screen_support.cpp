// The screen tests' shared part; see screen_support.h.
#include "e2e/screen_support.h"

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/cp437.h"

namespace qx::e2e {
namespace {

// Between polls this gives up the processor for 50 ms. A signal may cut the sleep short, which
// only brings the next poll forward, since the callers measure their deadline with NowMs.
void PollPause() {
  struct timespec ts {
    0, 50 * 1000000L
  };
  nanosleep(&ts, nullptr);
}

// The monotonic clock keeps a change of the wall clock from stretching or cutting a deadline.
// Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345.
int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Blank lines inside the text stay as empty rows, so an index still matches its screen row, but a
// final line feed adds none: "a\n\nb\n" gives three rows.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Shown(const std::vector<std::string>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) out += std::to_string(i + 1) + "|" + rows[i] + "\n";
  return out;
}

// The PC colour of a terminal colour index 0..15 (the terminal puts red at 1
// and blue at 4; the PC the other way round).
int PcColourOf(int terminal) {
  // Red and blue trade bits while green stays, so 1 becomes 4 and 3 becomes 6. The bright half is
  // the same order plus 8, so 9 becomes 12.
  static constexpr int kPc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  return terminal >= 0 && terminal < 16 ? kPc[terminal] : -1;
}

// Changes only what the codes name and leaves the rest of the pen as it was, so the caller must
// keep one pen for the whole capture. Codes without a branch here, such as bold, are passed over.
void ApplySgr(const std::vector<int>& params, PaneCell* pen) {
  for (size_t i = 0; i < params.size(); ++i) {
    int p = params[i];
    if (p == 0) {
      pen->fg = pen->bg = -1;
    } else if (p >= 30 && p <= 37) {
      pen->fg = PcColourOf(p - 30);
    } else if (p >= 90 && p <= 97) {
      // 91 is bright red: 91 - 90 + 8 is terminal index 9, PC colour 12.
      pen->fg = PcColourOf(p - 90 + 8);
    } else if (p == 39) {
      pen->fg = -1;
    } else if (p >= 40 && p <= 47) {
      pen->bg = PcColourOf(p - 40);
    } else if (p >= 100 && p <= 107) {
      pen->bg = PcColourOf(p - 100 + 8);
    } else if (p == 49) {
      pen->bg = -1;
    } else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
      (p == 38 ? pen->fg : pen->bg) = PcColourOf(params[i + 2]);
      // Steps over the 5 and the index, which would otherwise be read as codes of their own: in
      // 38;5;7 the 7 is a colour, not reverse video. An index above 15 has no PC number and leaves
      // -1.
      i += 2;
    }
  }
}

}  // namespace

std::string Cp437StreamToUtf8(std::string_view cp437) {
  std::string out;
  for (char c : cp437) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      AppendUtf8(Cp437CodePoint(b), &out);
    }
  }
  return out;
}

// UTF-8 mode has to be on before the first Feed, which writes UTF-8. The screen belongs to the
// terminal that vt_ frees, so it is not freed separately.
VtScreen::VtScreen(int rows, int cols)
    : rows_(rows), cols_(cols), vt_(vterm_new(rows, cols), vterm_free) {
  vterm_set_utf8(vt_.get(), 1);
  screen_ = vterm_obtain_screen(vt_.get());
  vterm_screen_reset(screen_, 1);
}

// Each CP437 byte converts by itself and libvterm keeps its parser state, so the stream may be cut
// anywhere between calls, even inside an escape sequence.
void VtScreen::Feed(std::string_view cp437) {
  std::string utf8 = Cp437StreamToUtf8(cp437);
  vterm_input_write(vt_.get(), utf8.data(), utf8.size());
}

std::string VtScreen::Row(int row) const {
  std::string out;
  for (int col = 0; col < cols_; ++col) {
    VTermScreenCell cell;
    // libvterm counts rows from 0, callers from 1.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &cell);
    AppendUtf8(cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]), &out);
  }
  return out;
}

std::string AnsiArtOf(std::string_view cp437) {
  std::string out;
  for (char c : cp437) {
    if (c == '\b') {
      out += "\x1b[D";
    } else if (c == '\f') {
      out += '\n';
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A row counts once something other than a line end or an escape sequence stands on it, a space
// included. "A\r\n\r\nB\r\n" gives 3: the blank row in the middle counts, the one after the last
// line feed does not. Empty art gives 0, as last starts at -1.
int ArtRows(std::string_view art) {
  int row = 0, last = -1;
  for (size_t i = 0; i < art.size(); ++i) {
    char c = art[i];
    if (c == '\n') {
      ++row;
    } else if (c == '\x1b') {
      size_t end = art.find_first_of("ABCDHJKfmsu", i + 1);  // the sequence's final byte
      // Stops on the final byte, and the loop's own step passes it. A sequence cut off at the end
      // of the art ends the scan.
      i = end == std::string_view::npos ? art.size() : end;
    } else if (c != '\r') {
      last = row;
    }
  }
  return last + 1;
}

std::optional<PngSize> ReadPngSize(const std::string& path) {
  std::string head = ReadFile(path).substr(0, 24);
  // The 24 bytes are the 8-byte signature, the chunk length, the name IHDR at 12, then width at 16
  // and height at 20.
  if (head.size() < 24 || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      head.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    // Most significant byte first: 00 00 02 80 is 640. The cast keeps a byte such as 0x80 from
    // being sign-extended over the higher bits.
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(head[at + i]);
    return v;
  };
  return PngSize{be32(16), be32(20)};
}

std::vector<std::string> ReadTextDump(const std::string& path) {
  return SplitLines(ReadFile(path));
}

std::string ShellQuote(std::string_view word) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added, and
  // a new one opened: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One pen serves the whole capture, because a colour set on one row holds on the next until
// changed. With cols 3, a red "A" and a line feed give three cells, all with foreground 4.
std::vector<PaneRow> ParsePane(std::string_view captured, int cols) {
  std::vector<PaneRow> rows;
  PaneCell pen;
  PaneRow row;
  auto end_row = [&] {
    while (static_cast<int>(row.size()) < cols) row.push_back(PaneCell{" ", pen.fg, pen.bg});
    rows.push_back(std::move(row));
    row.clear();
  };
  for (size_t i = 0; i < captured.size(); ++i) {
    char c = captured[i];
    if (c == '\n') {
      end_row();
    } else if (c == '\x1b' && i + 1 < captured.size() && captured[i + 1] == '[') {
      size_t end = i + 2;
      while (end < captured.size() && !(captured[end] >= 0x40 && captured[end] <= 0x7E)) ++end;
      if (end < captured.size() && captured[end] == 'm') {
        std::vector<int> params;
        std::istringstream in(std::string(captured.substr(i + 2, end - i - 2)));
        for (std::string p; std::getline(in, p, ';');)
          params.push_back(p.empty() ? 0 : std::stoi(p));
        // A bare ESC [ m means reset, the same as a 0.
        if (params.empty()) params.push_back(0);
        ApplySgr(params, &pen);
      }
      i = end;
    } else if (c == '\x1b') {
      ++i;  // a two-byte escape: nothing to draw
    } else {
      // The lead byte tells the length of the UTF-8 glyph, so that one glyph fills one cell: 0xE2
      // starts three bytes.
      size_t len = 1;
      uint8_t b = static_cast<uint8_t>(c);
      if (b >= 0xF0)
        len = 4;
      else if (b >= 0xE0)
        len = 3;
      else if (b >= 0xC0)
        len = 2;
      row.push_back(PaneCell{std::string(captured.substr(i, len)), pen.fg, pen.bg});
      i += len - 1;
    }
  }
  // The last row may lack its line feed.
  if (!row.empty()) end_row();
  return rows;
}

std::string TextOf(const PaneRow& row) {
  return TextAt(row, 1, static_cast<int>(row.size()));
}

// Stops at the row's end, so the text can hold fewer than n cells.
std::string TextAt(const PaneRow& row, int col, int n) {
  std::string out;
  for (int i = col - 1; i < col - 1 + n && i < static_cast<int>(row.size()); ++i)
    out += row[i].glyph;
  return out;
}

Tmux::Tmux(const std::string& dir, std::string_view script, int cols, int rows)
    : socket_(dir + "/tmux.sock") {
  std::string conf = dir + "/tmux.conf";
  std::string pane = dir + "/pane.sh";
  if (!WriteFile(conf, "set -g status off\nset -g history-limit 2000\n") ||
      !WriteFile(pane, script, 0755)) {
    ADD_FAILURE() << "cannot write the tmux files in " << dir;
    return;
  }
  // The session starts detached, so its size comes from -x and -y. tmux hands the last argument to
  // a shell, hence the quoting of the path.
  RunResult r = Command({"-f", conf, "new-session", "-d", "-x", std::to_string(cols), "-y",
                         std::to_string(rows), "-s", "qx", "sh " + ShellQuote(pane)});
  started_ = r.code == 0;
  if (!started_) ADD_FAILURE() << "tmux did not start (" << r.code << "): " << r.err;
}

bool Tmux::Resize(int cols, int rows) {
  return Command(
             {"resize-window", "-t", "qx", "-x", std::to_string(cols), "-y", std::to_string(rows)})
             .code == 0;
}

Tmux::~Tmux() {
  if (!started_) return;
  // The pane's programs first: a door whose terminal goes away only ends at
  // its inactivity limit.  Every one of them was started by this test.
  RunResult r = Command({"display-message", "-p", "-t", "qx", "#{pane_pid}"});
  // If the pid cannot be read, atoi gives 0 and the loop below does not run.
  std::vector<pid_t> tree, next = {static_cast<pid_t>(std::atoi(r.out.c_str()))};
  // Walks down one generation at a time and collects the whole tree before any kill: once a parent
  // dies, its children are reparented and can't be found through it.
  while (!next.empty() && next.front() > 0) {
    std::vector<pid_t> children;
    for (pid_t p : next) {
      for (pid_t c : ChildrenOf(p)) children.push_back(c);
    }
    tree.insert(tree.end(), children.begin(), children.end());
    next = children;
  }
  for (pid_t p : tree) ::kill(p, SIGKILL);
  Command({"kill-server"});
}

RunResult Tmux::Command(std::vector<std::string> args) {
  SpawnSpec setup;
  setup.argv = {"/usr/bin/tmux", "-S", socket_};
  setup.argv.insert(setup.argv.end(), args.begin(), args.end());
  setup.clean_quendrix_env = false;
  // Set when the tests themselves run inside a tmux session; these commands must reach the server
  // on socket_.
  setup.unset = {"TMUX"};
  RunResult r = RunProgram(setup, 20000);
  return r;
}

std::vector<std::string> Tmux::Text() {
  return SplitLines(Command({"capture-pane", "-p", "-t", "qx"}).out);
}

std::vector<PaneRow> Tmux::Cells() {
  return ParsePane(Command({"capture-pane", "-p", "-e", "-t", "qx"}).out);
}

std::vector<std::string> Tmux::History() {
  return SplitLines(Command({"capture-pane", "-p", "-S", "-", "-t", "qx"}).out);
}

// With -l the word Enter is typed as five letters; SendKey, without it, presses the key.
void Tmux::SendLiteral(std::string_view text) {
  RunResult r = Command({"send-keys", "-t", "qx", "-l", std::string(text)});
  if (r.code != 0) ADD_FAILURE() << "send-keys -l failed: " << r.err;
}

void Tmux::SendKey(std::string_view key) {
  RunResult r = Command({"send-keys", "-t", "qx", std::string(key)});
  if (r.code != 0) ADD_FAILURE() << "send-keys " << key << " failed: " << r.err;
}

::testing::AssertionResult Tmux::WaitFor(
    const std::function<bool(const std::vector<std::string>&)>& done, std::string_view what,
    int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  std::vector<std::string> rows;
  for (;;) {
    rows = Text();
    if (done(rows)) return ::testing::AssertionSuccess();
    // The deadline is checked after the look at the pane, so even a zero time-out looks once, and
    // the failure shows the rows last tested.
    if (NowMs() >= deadline) break;
    PollPause();
  }
  return ::testing::AssertionFailure() << "the pane never showed " << what << "; it shows:\n"
                                       << Shown(rows);
}

::testing::AssertionResult Tmux::WaitForText(std::string_view text, int timeout_ms) {
  // The text must lie within one row; text wrapped over two rows is not found.
  return WaitFor(
      [&](const std::vector<std::string>& rows) {
        for (const auto& r : rows) {
          if (r.find(text) != std::string::npos) return true;
        }
        return false;
      },
      "\"" + std::string(text) + "\"", timeout_ms);
}

std::optional<std::string> WaitForFile(const std::string& path, int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    std::string text = ReadFile(path);
    // Waiting for the line feed avoids returning a half-written line. An empty first line is a
    // result, not a time-out.
    if (text.find('\n') != std::string::npos) return text.substr(0, text.find('\n'));
    if (NowMs() >= deadline) return std::nullopt;
    PollPause();
  }
}

}  // namespace qx::e2e
