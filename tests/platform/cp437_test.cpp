// Code page 437: the glyph table, CP437 text as UTF-8 for the line and for a
// display, and Utf8ToCp437, the one reading of UTF-8 input: what the caller
// types on a utf8 line and what the sysop types on the local keyboard give
// the same CP437 bytes, split across reads or not.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/console/key_decoder.h"
#include "platform/posix/line/line_codec.h"

namespace qx {
namespace {

std::string FromCaller(std::initializer_list<std::string_view> reads) {
  LineSpec setup;
  setup.utf8 = true;
  auto codec = MakeLineCodec(setup, /*binary=*/false);
  std::string out;
  for (std::string_view r : reads) codec->Decode(r, &out);
  return out;
}

std::string FromKeyboard(std::initializer_list<std::string_view> reads) {
  KeyDecoder d;
  std::string out;
  int64_t now = 0;
  for (std::string_view r : reads) d.Feed(r, now++, &out);  // well within the ESC time-out
  d.Tick(now + KeyDecoder::kEscTimeoutMs, &out);
  return out;
}

TEST(Utf8InputTest, CallerAndKeyboardReadUtf8Alike) {
  struct Case {
    const char* name;
    std::initializer_list<std::string_view> reads;
    std::string want;
  } cases[] = {
      {"e acute and box drawing, split", {"caf\xC3", "\xA9", "\xE2\x95", "\x94"}, "caf\x82\xC9"},
      {"greek beta typed for sharp s", {"\xCE\xB2"}, "\xE1"},
      {"no CP437 glyph", {"\xE2\x82\xAC!"}, "?!"},
      {"four-byte emoji", {"\xF0\x9F\x98\x80"}, "?"},
      {"overlong C cedilla is not decoded", {"\xE0\x83\x87"}, "\xE0\x83\x87"},
      {"overlong slash is not decoded", {"\xC0\xAF"}, "\xC0\xAF"},
      {"surrogate half is not decoded", {"\xED\xA0\x80"}, "\xED\xA0\x80"},
      {"broken sequence passes", {"\xC3(\xFF\x80q"}, "\xC3(\xFF\x80q"},
      {"unfinished character before a plain byte", {"ok\xE2\x95", "x"}, "ok\xE2\x95x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FromCaller(c.reads), c.want);
    EXPECT_EQ(FromKeyboard(c.reads), c.want);
  }
}

TEST(Cp437Test, GlyphsAsThePcShowsVideoMemory) {
  const std::vector<std::pair<uint8_t, std::string>> cases = {
      {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x0A, "◙"},      {0x0D, "♪"}, {0x1B, "←"},
      {0x1F, "▼"}, {'A', "A"},  {0x7F, "⌂"}, {0x80, "Ç"},      {0x9E, "₧"}, {0xB3, "│"},
      {0xC4, "─"}, {0xDB, "█"}, {0xDD, "▌"}, {0xDE, "▐"},      {0xE1, "ß"}, {0xE6, "µ"},
      {0xF9, "∙"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00a0"},
  };
  for (auto [ch, glyph] : cases) EXPECT_EQ(Cp437Glyph(ch), glyph) << int(ch);
  std::set<std::string> distinct;
  for (int ch = 0; ch < 256; ++ch) distinct.insert(std::string(Cp437Glyph(ch)));
  EXPECT_EQ(distinct.size(), 255u);  // only 0 and the blank share a glyph
  for (int ch = 0x80; ch < 256; ++ch) EXPECT_EQ(Cp437HighByteOf(Cp437CodePoint(ch)), ch);
  EXPECT_EQ(Cp437HighByteOf(U'€'), -1);
}

TEST(Cp437Test, ToUtf8KeepsTheControlsOfItsTarget) {
  // The layout controls pass to both; the other controls pass to the line
  // and show as glyphs on a display; every other byte is its glyph.
  const std::string text(
      "\r\n\b\a\t\x01\x0C\x1b\x7F\xFE\x00"
      "A",
      12);
  const struct {
    Cp437Controls to;
    std::string want;
  } cases[] = {
      {Cp437Controls::kForDisplay, "\r\n\b\a\t☺♀←⌂■ A"},
      {Cp437Controls::kForLine, std::string("\r\n\b\a\t\x01\x0C\x1b\x7F■\x00"
                                            "A",
                                            12 + 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUtf8(text, c.to), c.want);
  EXPECT_EQ(Cp437ToUtf8(text), cases[0].want);  // a display unless told
}

}  // namespace
}  // namespace qx
