// The 256-glyph CP437 table and the conversions to and from UTF-8 (see
// cp437.h).  Control bytes 0x01..0x1F and 0x7F have glyphs in video memory,
// which a character-set converter would not give them; 0x00 shows as a blank
// and 0xFF as a no-break space.
#include "platform/cp437.h"

#include <array>

namespace qx {
namespace {

// Turns code page 437 bytes into Unicode and back. Outbound, the two tables give the code points
// of bytes 0-31 and 128-255, and the UTF-8 form of all 256 glyphs is built from them at compile
// time, so converting text only appends ready pieces. Inbound, Utf8ToCp437 collects bytes across
// calls until a sequence is whole, decodes it and searches the high table, then the aliases, with
// '?' as the last resort. A caller whose input ends must call Finish, or an incomplete tail stays
// held.
constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

// Indexed by byte minus 0x80, so the order is the mapping itself: byte 0x80 is entry 0, 0x00C7.
// Cp437HighByteOf searches the same table backwards, so each code point may stand here only once.
constexpr std::array<char32_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr char32_t CodePointOf(int ch) {
  if (ch < 0x20) return kLow[ch];
  // Tested before the ASCII case, which would otherwise return the control character 0x7F instead
  // of a glyph.
  if (ch == 0x7F) return 0x2302;
  if (ch < 0x80) return static_cast<char32_t>(ch);
  return kHigh[ch - 0x80];
}

// UTF-8 of every glyph, built at compile time: up to 3 bytes and a length.
struct Glyph {
  std::array<char, 4> bytes{};
  uint8_t size = 0;
};

// Has no four-byte form, which holds only while every table entry stays below 0x10000. Byte 0xDB,
// code point 0x2588, becomes E2 96 88.
constexpr Glyph EncodeGlyph(char32_t cp) {
  Glyph g;
  if (cp < 0x80) {
    g.bytes[0] = static_cast<char>(cp);
    g.size = 1;
  } else if (cp < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    g.size = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    g.size = 3;
  }
  return g;
}

constexpr std::array<Glyph, 256> BuildGlyphs() {
  std::array<Glyph, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = EncodeGlyph(CodePointOf(i));
  return t;
}

constexpr std::array<Glyph, 256> kGlyphs = BuildGlyphs();

// Glyphs often typed for a CP437 character that has no exact twin.
struct Alias {
  char32_t ch;
  uint8_t byte;
};
// Consulted only after kHigh has no match: 0x03BC gets byte 0xE6, whose own glyph is 0x00B5.
constexpr Alias kAliases[] = {{0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x2126, 0xEA}, {0x2208, 0xEE}};

// Leads 0xC0 and 0xC1 could only begin overlong forms, and those from 0xF5 up would pass U+10FFFF,
// so they count as stray bytes.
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
  // Both tables are indexed by sequence length, so s must hold 2 to 4 bytes. E2 96 88 starts as 2,
  // grows to 0x96 and ends as 0x2588.
  static constexpr uint8_t kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t ch = static_cast<uint8_t>(s[0]) & kLeadMask[s.size()];
  for (size_t i = 1; i < s.size(); ++i) ch = (ch << 6) | (static_cast<uint8_t>(s[i]) & 0x3F);
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Zero can serve as the failure value because the smallest valid result here is 0x80.
  if (ch < kMin[s.size()] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
  return ch;
}

}  // namespace

char32_t Cp437CodePoint(uint8_t ch) {
  return CodePointOf(ch);
}

int Cp437HighByteOf(char32_t cp) {
  for (int i = 0; i < 128; ++i) {
    if (kHigh[i] == cp) return 0x80 + i;
  }
  return -1;
}

// Unlike EncodeGlyph this handles four-byte forms too, since cp need not come from the tables.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The view points into the static table, so it stays valid for the whole run.
std::string_view Cp437Glyph(uint8_t ch) {
  const Glyph& g = kGlyphs[ch];
  return std::string_view(g.bytes.data(), g.size);
}

void AppendCp437AsUtf8(std::string_view cp437, Cp437Controls to, std::string* utf8) {
  for (char c : cp437) {
    const uint8_t b = static_cast<uint8_t>(c);
    const bool control = b < 0x20 || b == 0x7F;
    const bool lays_out = b == '\r' || b == '\n' || b == 8 || b == 7 || b == '\t';
    // ESC (0x1B) goes out raw for the line but as the arrow 0x2190 for a display; a line feed
    // stays raw for both.
    if (control && (lays_out || to == Cp437Controls::kForLine)) {
      utf8->push_back(c);
    } else {
      utf8->append(Cp437Glyph(b));
    }
  }
}

std::string Cp437ToUtf8(std::string_view cp437, Cp437Controls to) {
  std::string out;
  // Only a first guess: box-drawing glyphs take three bytes each, and the string grows when
  // needed.
  out.reserve(cp437.size() * 2);
  AppendCp437AsUtf8(cp437, to, &out);
  return out;
}

uint8_t Cp437FromUnicode(char32_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return static_cast<uint8_t>(ch);
  if (int b = Cp437HighByteOf(ch); b >= 0) return static_cast<uint8_t>(b);
  for (const Alias& a : kAliases) {
    if (a.ch == ch) return a.byte;
  }
  return '?';
}

void Utf8ToCp437::Finish(std::string* cp437) {
  cp437->append(pending_);
  pending_.clear();
  need_ = 0;
}

void Utf8ToCp437::Decode(std::string_view utf8, std::string* cp437) {
  for (char c : utf8) {
    uint8_t b = static_cast<uint8_t>(c);
    // The held bytes must go out before the new byte is looked at, so that it can start a sequence
    // of its own: E2 96 41 gives E2 and 96 unchanged, then 'A'.
    if (!pending_.empty() && !IsContinuation(b)) Finish(cp437);  // broken sequence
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
    // ED A0 80 decodes to the surrogate 0xD800, so its three bytes pass through as they came.
    if (ch == 0) {
      Finish(cp437);
      continue;
    }
    cp437->push_back(static_cast<char>(Cp437FromUnicode(ch)));
    pending_.clear();
    need_ = 0;
  }
}

}  // namespace qx
