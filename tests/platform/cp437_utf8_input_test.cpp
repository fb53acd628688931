// Utf8ToCp437 is the one reading of UTF-8 input: what the caller types on a
// utf8 line and what the sysop types on the local keyboard give the same
// CP437 bytes, split across reads or not.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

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

}  // namespace
}  // namespace qx
