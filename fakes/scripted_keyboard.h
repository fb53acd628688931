// The tests' local keyboard: keys queued by the test, each available from a
// moment of the virtual clock (elapsed milliseconds) on.  Keys come out in
// order of that moment, and in the order they were queued within one moment.
// Without a clock every queued key is available at once.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "fakes/virtual_clock.h"
#include "platform/keyboard.h"

namespace qx {

class ScriptedKeyboard final : public Keyboard {
 public:
  explicit ScriptedKeyboard(const VirtualClock* clock = nullptr) : clock_(clock) {}

  void Push(std::string_view keys) { PushAt(0, keys); }
  void PushExtended(uint8_t code);  // 0, then the code
  void PushAt(int64_t at_elapsed_ms, std::string_view keys);

  bool KeyPressed() override;
  uint8_t ReadKey() override;  // 0 when nothing is available
  bool empty() const { return keys_.empty(); }

 private:
  struct Key {
    int64_t at;
    uint8_t code;
  };
  const VirtualClock* clock_;
  std::deque<Key> keys_;
};

}  // namespace qx
