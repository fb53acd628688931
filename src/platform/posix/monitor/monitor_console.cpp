// The monitor's console sink and keyboard; see monitor_console.h.
#include "platform/posix/monitor/monitor_console.h"

namespace qx {

// Sends each screen both to the local console, if there is one, and to the server, and merges the
// keys of both sides. A first byte of 0 announces an extended key. extended_from_ then ties both
// keyboard methods to that source until ReadKey has the second byte.
void PublishingSink::Show(const Screen& screen) {
  if (inner_ != nullptr) inner_->Show(screen);
  server_.Publish(screen);
}

void PublishingSink::Bell() {
  if (inner_ != nullptr) inner_->Bell();
}

void PublishingSink::Text(std::string_view cp437) {
  if (inner_ != nullptr) inner_->Text(cp437);
}

bool MonitorKeyboard::KeyPressed() {
  switch (extended_from_) {
    case Source::kLocal:
      return local_.KeyPressed();
    case Source::kMonitor:
      return server_.KeyWaiting();
    case Source::kAny:
      break;
  }
  return local_.KeyPressed() || server_.KeyWaiting();
}

uint8_t MonitorKeyboard::ReadKey() {
  Source from = extended_from_;
  if (from == Source::kAny) from = local_.KeyPressed() ? Source::kLocal : Source::kMonitor;
  uint8_t k = from == Source::kLocal ? local_.ReadKey() : server_.TakeKey();
  // The second byte ends the pair whatever its value, so a 0 here starts no new one.
  if (extended_from_ != Source::kAny) {
    extended_from_ = Source::kAny;  // this was the extended code
  } else if (k == 0) {
    extended_from_ = from;
  }
  return k;
}

}  // namespace qx
