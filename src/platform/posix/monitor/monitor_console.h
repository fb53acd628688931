// Where the monitor meets the console and the keyboard: the screen goes to
// the watchers whenever the console shows it, and the watchers' keys come
// in through the same keyboard as the local terminal's.
#pragma once

#include <string_view>

#include "platform/keyboard.h"
#include "platform/posix/console/screen_console.h"
#include "platform/posix/monitor/monitor_server.h"

namespace qx {

// Shows the screen through `inner` (may be null: headless) and publishes it.
class PublishingSink final : public ConsoleSink {
 public:
  PublishingSink(ConsoleSink* inner, MonitorServer& server) : inner_(inner), server_(server) {}
  void Show(const Screen& screen) override;
  void Bell() override;
  void Text(std::string_view cp437) override;
  // The local terminal draws everything again; the watchers never lost it.
  void Forget() override {
    if (inner_ != nullptr) inner_->Forget();
  }

 private:
  ConsoleSink* inner_;
  MonitorServer& server_;
};

// The local keyboard and the watchers' keys as one: the local terminal's
// keys first; the two bytes of an extended key always come from one source.
class MonitorKeyboard final : public Keyboard {
 public:
  MonitorKeyboard(Keyboard& local, MonitorServer& server) : local_(local), server_(server) {}
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  int WaitFd() const override { return local_.WaitFd(); }  // the server's: KeyFd()

 private:
  enum class Source { kAny, kLocal, kMonitor };
  Keyboard& local_;
  MonitorServer& server_;
  Source extended_from_ = Source::kAny;  // the source of a pending extended code
};

}  // namespace qx
