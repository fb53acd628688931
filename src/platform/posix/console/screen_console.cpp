// ScreenConsole: console text output goes into the screen model, the
// transcript when kept and the sink's log; bells written as text ring the sink.
#include "platform/posix/console/screen_console.h"

namespace qx {

void ScreenConsole::Write(std::string_view cp437) {
  if (cp437.empty()) return;
  if (keep_transcript_) transcript_.append(cp437);
  for (char c : cp437) {
    screen_.Write(static_cast<uint8_t>(c));
    if (c == 7 && sink_ != nullptr) sink_->Bell();
  }
  if (sink_ != nullptr) sink_->Text(cp437);
}

void ScreenConsole::WriteChar(uint8_t ch) {
  char c = static_cast<char>(ch);
  Write(std::string_view(&c, 1));
}

void ScreenConsole::NewLine() {
  Write("\r\n");
}

void ScreenConsole::Present() {
  if (sink_ != nullptr) sink_->Show(screen_);
}

void ScreenConsole::RedrawAll() {
  if (sink_ == nullptr) return;
  sink_->Forget();
  sink_->Show(screen_);
}

}  // namespace qx
