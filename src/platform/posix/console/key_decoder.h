// Terminal key bytes to the PC keyboard's key codes.  Input is what an xterm
// or VT-style terminal in raw mode sends: plain bytes, escape sequences for
// function and cursor keys, and UTF-8 (read as the caller's is, by
// Utf8ToCp437 of platform/cp437).  Output is what the PC's BIOS gives:
// a character byte, or 0 followed by an extended code (F1..F10 = 59..68,
// Home 71, Up 72, PgUp 73, Left 75, Right 77, End 79, Down 80, PgDn 81,
// Ins 82, Del 83).  A lone ESC is told from the start of a sequence by time:
// when kEscTimeoutMs pass with no further byte, it is a key of its own (and
// an unfinished longer sequence is dropped; an unfinished UTF-8 character
// passes as its bytes).
// Times are milliseconds on any monotonic scale the caller chooses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace qx {

class KeyDecoder {
 public:
  static constexpr int64_t kEscTimeoutMs = 50;

  // Decodes bytes that arrived at now_ms, appending key bytes to out.
  void Feed(std::string_view bytes, int64_t now_ms, std::string* out);
  // Finishes a pending sequence whose time is up (a lone ESC becomes 27).
  void Tick(int64_t now_ms, std::string* out);
  // True while an unfinished sequence waits for more bytes; it is settled
  // by deadline_ms() at the latest.
  bool pending() const { return !pending_.empty() || utf8_.pending(); }
  int64_t deadline_ms() const { return since_ms_ + kEscTimeoutMs; }

 private:
  void FeedByte(uint8_t b, std::string* out);
  void Plain(uint8_t b, std::string* out);
  void EscapeByte(uint8_t b, std::string* out);
  void FinishCsi(std::string* out);
  void FinishSs3(uint8_t final_byte, std::string* out);

  std::string pending_;  // an unfinished escape sequence
  Utf8ToCp437 utf8_;     // bytes 0x80..0xFF
  int64_t since_ms_ = 0;
  bool last_was_cr_ = false;
};

}  // namespace qx
