// The two real console sinks: a local terminal drawn by difference, and a
// plain-text UTF-8 log of the console's text output.
#include "platform/posix/console/screen_console.h"
#include "platform/posix/console/screen_render.h"
#include "platform/posix/host/host_util.h"

namespace qx {

void TtyConsoleSink::Show(const Screen& screen) {
  std::string bytes = RenderDiff(shown_ ? &*shown_ : nullptr, screen);
  shown_ = screen;
  if (!bytes.empty()) WriteAll(fd_, bytes);
}

void TtyConsoleSink::Bell() {
  WriteAll(fd_, "\a");
}

LogConsoleSink::~LogConsoleSink() {
  if (!line_.empty() || line_open_) EndLine();
}

void LogConsoleSink::Show(const Screen&) {
  // The program is about to wait: let a prompt without a line end show.
  if (line_.empty()) return;
  WriteAll(fd_, Cp437ToUtf8(line_));
  line_.clear();
  line_open_ = true;
}

void LogConsoleSink::Text(std::string_view cp437) {
  for (char c : cp437) {
    switch (c) {
      case '\n':
        EndLine();
        break;
      case '\r':
      case '\a':
        break;
      case '\b':
        if (!line_.empty()) line_.pop_back();
        break;
      default:
        line_.push_back(c);
    }
  }
}

void LogConsoleSink::EndLine() {
  std::string out = Cp437ToUtf8(line_);
  out.push_back('\n');
  line_.clear();
  line_open_ = false;
  WriteAll(fd_, out);
}

}  // namespace qx
