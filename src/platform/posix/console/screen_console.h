// The local console over the text screen model, and where it is shown.
// ScreenConsole keeps the Screen, on request (the test machine's) a transcript
// of every byte of console text output (CP437), and hands the text, bells and
// screen states to a sink:
// TtyConsoleSink draws the screen on a local terminal by difference,
// LogConsoleSink writes the text output as a plain UTF-8 log.  With no sink
// the console is headless and silent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/screen.h"

namespace qx {

class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void Show(const Screen& screen) = 0;    // the screen as it is now
  virtual void Bell() = 0;                        // BEL written as console text
  virtual void Text(std::string_view cp437) = 0;  // console text output, as written
  // What the sink showed is no longer there: the next Show shows it all.
  virtual void Forget() {}
};

class ScreenConsole final : public Console {
 public:
  explicit ScreenConsole(ConsoleSink* sink = nullptr, bool keep_transcript = false)
      : sink_(sink), keep_transcript_(keep_transcript) {}

  void Write(std::string_view cp437) override;
  void WriteChar(uint8_t ch) override;
  void NewLine() override;
  void ClearWindow() override { screen_.ClearWindow(); }
  void SetWindow(const Window& w) override { screen_.SetWindow(w); }
  void GotoXY(int x, int y) override { screen_.GotoXY(x, y); }
  int WhereX() override { return screen_.WhereX(); }
  int WhereY() override { return screen_.WhereY(); }
  uint8_t TextAttr() override { return screen_.attr(); }
  void SetTextAttr(uint8_t attr) override { screen_.set_attr(attr); }
  void PutText(int col, int row, std::string_view cp437, uint8_t attr) override {
    screen_.PutText(col, row, cp437, attr);
  }
  void Present() override;
  void RedrawAll() override;
  const Screen& screen() const override { return screen_; }

  // Everything written since the start; empty unless kept.
  const std::string& transcript() const { return transcript_; }

 private:
  Screen screen_;
  ConsoleSink* sink_;
  bool keep_transcript_;
  std::string transcript_;
};

// Draws the screen on a local terminal (not the caller's) at fd: the first
// Show redraws it all, later ones only what changed, one write per Show;
// after Forget the next one redraws it all again.
class TtyConsoleSink final : public ConsoleSink {
 public:
  explicit TtyConsoleSink(int fd) : fd_(fd) {}
  void Show(const Screen& screen) override;
  void Bell() override;
  void Text(std::string_view) override {}
  void Forget() override { shown_.reset(); }

 private:
  int fd_;
  std::optional<Screen> shown_;
};

// A headless console's log: the text output as UTF-8 lines (CR LF and lone
// LF end a line, lone CR is dropped, BS takes back the last character not
// yet written, BEL is dropped), written to fd one complete line at a time;
// on Show (the program is about to wait) an unfinished line is written too.
// The fd must stay open until the sink is destroyed.
class LogConsoleSink final : public ConsoleSink {
 public:
  explicit LogConsoleSink(int fd) : fd_(fd) {}
  ~LogConsoleSink() override;  // ends an unfinished line
  void Show(const Screen&) override;
  void Bell() override {}
  void Text(std::string_view cp437) override;

 private:
  void EndLine();
  int fd_;
  std::string line_;        // CP437, not yet written
  bool line_open_ = false;  // part of the line is written, its end is not
};

// Writes the screen to path in the format its extension names
// (ScreenFormatOf); false and a message for another name or when the file
// cannot be written.
bool WriteScreenDump(const Screen& screen, const std::string& path, std::string* error);

}  // namespace qx
