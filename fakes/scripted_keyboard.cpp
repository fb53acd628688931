// ScriptedKeyboard: a time-ordered queue of key bytes.
#include "fakes/scripted_keyboard.h"

#include <algorithm>

namespace qx {

void ScriptedKeyboard::PushExtended(uint8_t code) {
  const char keys[2] = {0, static_cast<char>(code)};
  // The length is passed because the first byte is 0 and would end a C string.
  Push(std::string_view(keys, 2));
}

void ScriptedKeyboard::PushAt(int64_t at_elapsed_ms, std::string_view keys) {
  auto pos = std::upper_bound(keys_.begin(), keys_.end(), at_elapsed_ms,
                              [](int64_t at, const Key& k) { return at < k.at; });
  for (char c : keys) {
    // Inserting invalidates deque iterators, so pos is taken from the result; stepping past it
    // keeps the keys in typed order.
    pos = keys_.insert(pos, Key{at_elapsed_ms, static_cast<uint8_t>(c)});
    ++pos;
  }
}

bool ScriptedKeyboard::KeyPressed() {
  if (keys_.empty()) return false;
  return clock_ == nullptr || keys_.front().at <= clock_->elapsed_ms();
}

uint8_t ScriptedKeyboard::ReadKey() {
  // A key queued for a later moment gives 0 and stays queued.
  if (!KeyPressed()) return 0;
  uint8_t code = keys_.front().code;
  keys_.pop_front();
  return code;
}

}  // namespace qx
