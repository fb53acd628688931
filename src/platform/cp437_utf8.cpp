// CP437 <-> UTF-8 (see cp437_utf8.h).
#include "platform/cp437_utf8.h"

#include <array>

#include "platform/cp437.h"

namespace qx {
namespace {

// Glyphs often typed for a CP437 character that has no exact twin.
struct Alias {
  char32_t ch;
  uint8_t byte;
};
constexpr Alias kAliases[] = {{0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x2126, 0xEA}, {0x2208, 0xEE}};

size_t SequenceLength(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;  // ASCII, a continuation byte or no UTF-8 at all
}

bool IsContinuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// The code point of a whole sequence, or 0 when it is overlong, a surrogate
// or past U+10FFFF.
char32_t DecodeSequence(std::string_view s) {
  static constexpr uint8_t kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t ch = static_cast<uint8_t>(s[0]) & kLeadMask[s.size()];
  for (size_t i = 1; i < s.size(); ++i) ch = (ch << 6) | (static_cast<uint8_t>(s[i]) & 0x3F);
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (ch < kMin[s.size()] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
  return ch;
}

}  // namespace

uint8_t Cp437FromUnicode(char32_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return static_cast<uint8_t>(ch);
  if (int b = Cp437HighByteOf(ch); b >= 0) return static_cast<uint8_t>(b);
  for (const Alias& a : kAliases) {
    if (a.ch == ch) return a.byte;
  }
  return '?';
}

void EncodeCp437AsUtf8(std::string_view cp437, std::string* utf8) {
  for (char c : cp437) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      utf8->push_back(c);
    } else {
      AppendUtf8(Cp437CodePoint(b), utf8);
    }
  }
}

void Utf8ToCp437::Flush(std::string* cp437) {
  cp437->append(pending_);
  pending_.clear();
  need_ = 0;
}

void Utf8ToCp437::Decode(std::string_view utf8, std::string* cp437) {
  for (char c : utf8) {
    uint8_t b = static_cast<uint8_t>(c);
    if (!pending_.empty() && !IsContinuation(b)) Flush(cp437);  // broken sequence
    if (pending_.empty()) {
      need_ = SequenceLength(b);
      if (need_ == 0) {
        cp437->push_back(c);
        continue;
      }
    }
    pending_.push_back(c);
    if (pending_.size() < need_) continue;
    char32_t ch = DecodeSequence(pending_);
    if (ch == 0) {
      Flush(cp437);
      continue;
    }
    cp437->push_back(static_cast<char>(Cp437FromUnicode(ch)));
    pending_.clear();
    need_ = 0;
  }
}

}  // namespace qx
