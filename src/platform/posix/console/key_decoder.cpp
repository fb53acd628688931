// KeyDecoder: a small state machine over the pending bytes.  ESC [ starts a
// CSI sequence (parameters, then a final byte 0x40..0x7E), ESC O an SS3 one
// (one final byte); ESC [ [ A..E are the Linux console's F1..F5.  Keys with
// modifiers (ESC [1;5A) give the plain key.  Unknown or broken sequences
// are dropped whole.
#include "platform/posix/console/key_decoder.h"

#include <cstdlib>

namespace qx {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr size_t kMaxSequence = 32;

enum Ext : uint8_t {
  kF1 = 59,
  kHome = 71,
  kUp = 72,
  kPgUp = 73,
  kLeft = 75,
  kRight = 77,
  kEnd = 79,
  kDown = 80,
  kPgDn = 81,
  kIns = 82,
  kDel = 83,
};

void Extended(uint8_t code, std::string* out) {
  out->push_back('\0');
  out->push_back(static_cast<char>(code));
}

// The extended code of a cursor key's final byte (CSI or SS3), or 0.
uint8_t CursorKey(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    default:
      return 0;
  }
}

// The extended code of ESC [ n ~, or 0.
uint8_t TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    default:
      break;
  }
  if (n >= 11 && n <= 15) return static_cast<uint8_t>(kF1 + n - 11);      // F1..F5
  if (n >= 17 && n <= 21) return static_cast<uint8_t>(kF1 + 5 + n - 17);  // F6..F10
  return 0;
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, int64_t now_ms, std::string* out) {
  Tick(now_ms, out);
  for (char c : bytes) FeedByte(static_cast<uint8_t>(c), out);
  since_ms_ = now_ms;  // a pending sequence waits from its latest byte
}

void KeyDecoder::Tick(int64_t now_ms, std::string* out) {
  if (!pending() || now_ms < deadline_ms()) return;
  utf8_.Finish(out);
  if (pending_.size() == 1 && static_cast<uint8_t>(pending_[0]) == kEsc) out->push_back(kEsc);
  pending_.clear();  // anything longer is a broken sequence
}

void KeyDecoder::FeedByte(uint8_t b, std::string* out) {
  if (pending_.empty()) {
    Plain(b, out);
  } else {
    EscapeByte(b, out);
  }
}

void KeyDecoder::Plain(uint8_t b, std::string* out) {
  bool after_cr = last_was_cr_;
  last_was_cr_ = b == '\r';
  if (b >= 0x80) {
    const char c = static_cast<char>(b);
    utf8_.Decode(std::string_view(&c, 1), out);
    return;
  }
  utf8_.Finish(out);  // an unfinished character before a plain byte
  if (b == kEsc) {
    pending_.push_back(static_cast<char>(b));
  } else if (b == 0x7F) {
    out->push_back(8);  // the PC's Backspace
  } else if (b == '\n') {
    if (!after_cr) out->push_back('\r');  // Enter; CR LF is one Enter
  } else if (b == 0) {
    Extended(3, out);  // Ctrl-@, as the PC gives it
  } else {
    out->push_back(static_cast<char>(b));
  }
}

void KeyDecoder::EscapeByte(uint8_t b, std::string* out) {
  if (pending_.size() == 1) {
    if (b == '[' || b == 'O') {
      pending_.push_back(static_cast<char>(b));
      return;
    }
    pending_.clear();  // ESC followed by a key: the ESC was a key of its own
    out->push_back(kEsc);
    Plain(b, out);
    return;
  }
  if (b < 0x20 || b > 0x7E || pending_.size() >= kMaxSequence) {
    pending_.clear();  // broken: drop it and take the byte afresh
    Plain(b, out);
    return;
  }
  pending_.push_back(static_cast<char>(b));
  if (pending_[1] == 'O') {
    if ((b >= '0' && b <= '9') || b == ';') return;  // ESC O 2 P: a modifier
    FinishSs3(b, out);
    pending_.clear();
    return;
  }
  if (pending_.size() == 3 && b == '[') return;  // ESC [ [ x: one more byte
  if (pending_.size() == 4 && pending_[2] == '[') {
    if (b >= 'A' && b <= 'E') Extended(static_cast<uint8_t>(kF1 + b - 'A'), out);
    pending_.clear();
    return;
  }
  if (b >= 0x40) {
    FinishCsi(out);
    pending_.clear();
  }
}

void KeyDecoder::FinishSs3(uint8_t final_byte, std::string* out) {
  if (final_byte >= 'P' && final_byte <= 'S') {
    Extended(static_cast<uint8_t>(kF1 + final_byte - 'P'), out);
  } else if (uint8_t code = CursorKey(final_byte)) {
    Extended(code, out);
  } else if (final_byte == 'M') {
    out->push_back('\r');  // keypad Enter
  }
}

void KeyDecoder::FinishCsi(std::string* out) {
  uint8_t final_byte = static_cast<uint8_t>(pending_.back());
  std::string params = pending_.substr(2, pending_.size() - 3);
  for (char c : params) {
    if (!(c >= '0' && c <= '9') && c != ';') return;  // private or odd: unknown
  }
  int first = params.empty() ? 0 : std::atoi(params.c_str());
  uint8_t code = 0;
  if (final_byte == '~') {
    code = TildeKey(first);
  } else if (first <= 1) {
    code = CursorKey(final_byte);
    if (final_byte >= 'P' && final_byte <= 'S') code = static_cast<uint8_t>(kF1 + final_byte - 'P');
  }
  if (code != 0) Extended(code, out);
}

}  // namespace qx
