// LineCodec: telnet escapes and negotiation, CR folding, CP437 <-> UTF-8.
#include "platform/posix/line/line_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "platform/cp437.h"

namespace qx {
namespace {

// Fields other than these two keep LineSpec's defaults.
LineSpec LineOf(bool telnet, bool utf8) {
  LineSpec setup;
  setup.telnet = telnet;
  setup.utf8 = utf8;
  return setup;
}

// The output string is new on each call but the codec is the caller's, so whatever state it holds
// carries over to the next call.
std::string Encode(LineCodec& codec, std::string_view in) {
  std::string out;
  codec.Encode(in, &out);
  return out;
}

// Feeds the pieces one read at a time.
std::string Decode(LineCodec& codec, std::initializer_list<std::string_view> reads) {
  std::string out;
  // All pieces go through one codec into one string, so a sequence begun in one read can be
  // finished by the next.
  for (std::string_view r : reads) codec.Decode(r, &out);
  return out;
}

std::string Replies(LineCodec& codec) {
  std::string out;
  codec.TakeReplies(&out);
  return out;
}

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(TelnetCodec, DoublesIacOnTheWayOut) {
  for (bool binary : {false, true}) {
    auto codec = MakeLineCodec(LineOf(true, false), binary);
    // The literals are split before b because a hex escape takes in every hex digit that follows,
    // and b is one.
    EXPECT_EQ(Encode(*codec,
                     "a\xFF\xFF"
                     "b\r\n"),
              "a\xFF\xFF\xFF\xFF"
              "b\r\n");
  }
}

TEST(TelnetCodec, TakesCommandsOutEvenWhenSplitAcrossReads) {
  // Reads that hold a zero byte need the sv suffix, since a plain literal would end at the first
  // NUL. In the NAWS case the closing FF F0 is itself cut in two, and in the last case FF FF is
  // data within the subnegotiation, so only the later FF F0 ends it and z alone is left.
  struct Case {
    const char* name;
    std::initializer_list<std::string_view> reads;
    std::string want;
  } cases[] = {
      {"IAC WILL ECHO split",
       {"ab\xFF", "\xFB",
        "\x01"
        "cd"},
       "abcd"},
      {"NAWS subnegotiation split", {"x\xFF\xFA\x1F\x00"sv, "\x50\x00\x18\xFF"sv, "\xF0y"}, "xy"},
      {"escaped 0xFF split",
       {"1\xFF",
        "\xFF"
        "2"},
       "1\xFF"
       "2"},
      {"NOP and AYT", {"\xFF\xF1q\xFF\xF6"}, "q"},
      {"IAC IAC inside subnegotiation",
       {"\xFF\xFA\x18\x00"
        "a\xFF\xFF"
        "b\xFF\xF0"
        "z"sv},
       "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new codec for each case keeps a half-read command from leaking into the next one.
    auto codec = MakeLineCodec(LineOf(true, false), /*binary=*/true);
    EXPECT_EQ(Decode(*codec, c.reads), c.want);
  }
}

// A long binary stream, as a file transfer sends it: plain stretches pass
// whole, every 0xFF is doubled on the way out and undone on the way in,
// and the commands among them go, however the stream is cut into reads.
TEST(TelnetCodec, LongBinaryStreamsComeThroughWhateverTheReads) {
  std::string data;
  // The fixed seed makes data, cuts and commands the same on every run, so a failure can be
  // repeated.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245 + 12345, seed >> 16; };
  // About one byte in seven is forced to 0xFF, which gives many escapes and also runs of them.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(next() % 7 ? next() : 0xFF));
  const std::string commands[] = {"\xFF\xFB\x01"s, "\xFF\xF1"s, "\xFF\xFA\x18\x00vt100\xFF\xF0"s,
                                  "\xFF\xFA\x1F\x00\x50\xFF\xFF\x18\xFF\xF0"s};
  auto out = MakeLineCodec(LineOf(true, false), /*binary=*/true);
  std::string line, expected_line;
  // The step and the piece length are separate draws, so pieces may overlap or skip some data. The
  // comparison holds because expected_line is built from the same pieces that are encoded.
  for (size_t at = 0; at < data.size(); at += 1000 + next() % 50000) {
    std::string piece = data.substr(at, 1000 + next() % 50000);
    std::string escaped;
    for (char c : piece) {
      escaped += c;
      if (c == '\xFF') escaped += c;
    }
    expected_line += escaped;
    out->Encode(piece, &line);
  }
  EXPECT_EQ(line, expected_line);
  // The caller's stream: the escaped data with commands put in between.
  std::string stream;
  std::string wanted;
  // Commands go in only after a whole stretch of escaped data, never between the two bytes of a
  // doubled 0xFF, which would change the meaning of both. wanted collects the same stretches
  // without escapes or commands.
  for (size_t at = 0, k = 0; at < data.size(); ++k) {
    const size_t n = std::min<size_t>(data.size() - at, 1 + next() % 70000);
    for (char c : data.substr(at, n)) {
      stream += c;
      if (c == '\xFF') stream += c;
    }
    wanted += data.substr(at, n);
    stream += commands[k % std::size(commands)];
    at += n;
  }
  // Reads of one byte put a boundary inside every escape and command; the last size delivers the
  // whole stream at once.
  for (size_t read :
       {size_t{1}, size_t{2}, size_t{3}, size_t{4096}, size_t{65536}, stream.size()}) {
    auto in = MakeLineCodec(LineOf(true, false), /*binary=*/true);
    std::string got;
    for (size_t at = 0; at < stream.size(); at += read) in->Decode(stream.substr(at, read), &got);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long binary strings; the
    // sizes are reported instead.
    EXPECT_TRUE(got == wanted) << "reads of " << read << ": " << got.size() << " bytes";
  }
}

TEST(TelnetCodec, FoldsCrNulAndCrLfUnlessBinary) {
  auto text = MakeLineCodec(LineOf(true, false), false);
  // A NUL or LF is dropped only straight after a CR, even when the CR ended the read before. The
  // LF after c follows no CR and stays, and of the two CRs at the end both stay while the NUL
  // goes.
  EXPECT_EQ(Decode(*text, {"a\r", "\0b\r"s, "\nc\n\r\r", "\0"s}), "a\rb\rc\n\r\r");
  auto binary = MakeLineCodec(LineOf(true, false), true);
  EXPECT_EQ(Decode(*binary, {"a\r\0b\r\nc"s}), "a\r\0b\r\nc"s);
  auto plain = MakeLineCodec(LineOf(false, false), false);  // no telnet: bytes as they are
  // Without telnet a 0xFF starts no command, and CR NUL is not folded even though binary is false.
  EXPECT_EQ(Decode(*plain, {"\xFF\xFB\x01\r\0"s}), "\xFF\xFB\x01\r\0"s);
  EXPECT_EQ(Encode(*plain, "\xFF\xFE"), "\xFF\xFE");
}

TEST(TelnetCodec, OffersCharacterModeAndAnswersOptions) {
  auto codec = MakeLineCodec(LineOf(true, false), false);
  // The offer is ready before any input has been decoded. Taking the replies empties them, so the
  // second call returns nothing.
  EXPECT_EQ(Replies(*codec), "\xFF\xFB\x01\xFF\xFB\x03");  // WILL ECHO, WILL SGA
  EXPECT_EQ(Replies(*codec), "");
  struct Case {
    const char* name;
    std::string from_caller;
    std::string answer;
  } cases[] = {
      {"DO ECHO acknowledges our offer", "\xFF\xFD\x01", ""},
      {"DO SGA acknowledges our offer", "\xFF\xFD\x03", ""},
      {"DO BINARY accepted", "\xFF\xFD\x00"s, "\xFF\xFB\x00"s},
      {"WILL BINARY accepted", "\xFF\xFB\x00"s, "\xFF\xFD\x00"s},
      {"WILL SGA accepted", "\xFF\xFB\x03", "\xFF\xFD\x03"},
      {"WILL ECHO refused", "\xFF\xFB\x01", "\xFF\xFE\x01"},
      {"DO NAWS refused", "\xFF\xFD\x1F", "\xFF\xFC\x1F"},
      {"WILL TTYPE refused", "\xFF\xFB\x18", "\xFF\xFE\x18"},
  };
  // One codec serves all cases in order, after its offers were taken. DO ECHO and DO SGA therefore
  // only confirm those offers and get no answer, while DO BINARY (FF FD 00) is new and gets WILL
  // BINARY (FF FB 00).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(*codec, {c.from_caller}), "");
    EXPECT_EQ(Replies(*codec), c.answer);
  }
  auto binary = MakeLineCodec(LineOf(true, false), true);  // a relay never offers by itself
  EXPECT_EQ(Replies(*binary), "");
}

TEST(Utf8Codec, SendsCp437GlyphsAsUtf8AndKeepsControls) {
  auto codec = MakeLineCodec(LineOf(false, true), false);
  // Only the glyph bytes change: C9 becomes U+2554, three bytes in UTF-8. ESC, BEL, BS, FF and DEL
  // must pass as they are, or cursor and colour sequences would reach the terminal as pictures.
  EXPECT_EQ(Encode(*codec,
                   "\xC9\xCD\xBB\r\n\x1B[1;33m\x07\x08 \x08\x0C\x7F"
                   "A"),
            "\u2554\u2550\u2557\r\n\x1B[1;33m\x07\x08 \x08\x0C\x7F"
            "A");
  EXPECT_EQ(Encode(*codec, "\x80\x9E\xE1\xFE\xFF"), "\u00C7\u20A7\u00DF\u25A0\u00A0");
  // Binary wins over utf8: translating would corrupt the bytes of a file transfer.
  auto binary = MakeLineCodec(LineOf(false, true), true);
  EXPECT_EQ(Encode(*binary, "\xC9\xFF"), "\xC9\xFF");
}

TEST(Utf8Codec, ReadsUtf8BackAsCp437) {
  // A sequence is held until it is complete or broken: C3 then A9 gives 82, but C3 then A lets
  // both bytes through. A valid character with no usable CP437 byte becomes a question mark.
  // U+263A is among these, although it is the glyph of byte 01, so that typed text cannot produce
  // a control.
  struct Case {
    const char* name;
    std::initializer_list<std::string_view> reads;
    std::string want;
  } cases[] = {
      {"ASCII unchanged", {"Hello\r"}, "Hello\r"},
      {"e acute split across reads", {"caf\xC3", "\xA9!"}, "caf\x82!"},
      {"box drawing, three bytes split", {"\xE2\x95", "\x94"}, "\xC9"},
      {"no CP437 glyph", {"\xE2\x82\xAC"}, "?"},
      {"four-byte emoji", {"\xF0\x9F\x98\x80"}, "?"},
      {"greek beta typed for sharp s", {"\xCE\xB2"}, "\xE1"},
      {"control glyph not mapped to a control", {"\xE2\x98\xBA"}, "?"},
      {"CP437 byte from a non-UTF-8 terminal",
       {"\xFE"
        "a"},
       "\xFE"
       "a"},
      {"broken sequence passes",
       {"\xC3"
        "A"},
       "\xC3"
       "A"},
      {"overlong form passes", {"\xC0\xAF"}, "\xC0\xAF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = MakeLineCodec(LineOf(false, true), false);
    EXPECT_EQ(Decode(*codec, c.reads), c.want);
  }
}

TEST(Utf8Codec, EveryHighByteRoundTrips) {
  auto codec = MakeLineCodec(LineOf(true, true), false);
  std::string all;
  for (int b = 0x80; b < 0x100; ++b) all.push_back(static_cast<char>(b));
  std::string line = Encode(*codec, all);
  EXPECT_EQ(line.find('\xFF'), std::string::npos);  // UTF-8 never needs the telnet escape
  // Equality here needs each of the 128 high bytes to have a code point of its own that maps back
  // to it.
  EXPECT_EQ(Decode(*codec, {line}), all);
  // The table gives glyphs for control codes as well; it is the codec that sends 7F as a control
  // and not as U+2302.
  EXPECT_EQ(Cp437CodePoint(0x01), U'\u263A');
  EXPECT_EQ(Cp437CodePoint(0x7F), U'\u2302');
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// A caller cannot switch on decompression of its own input: after a
// COMPRESS2 subnegotiation (also one reached from inside another
// subnegotiation) the zlib bytes arrive as they are, not inflated.
TEST(TelnetCodec, CallerCannotTurnOnCompression) {
  // The explicit length keeps the zero byte inside the data. None of the 13 bytes is 0xFF or CR,
  // so neither unescaping nor folding can alter them and both modes expect the same result.
  const std::string zlib_hello("\x78\x9C\xCB\x48\xCD\xC9\xC9\x07\x00\x06\x2C\x02\x15", 13);
  const std::string openings[] = {std::string("\xFF\xFA\x56\xFF\xF0", 5),
                                  std::string("\xFF\xFA\x24\x02\xFF\xFA\x56\xFF\xF0", 9)};
  for (const std::string& opening : openings) {
    for (bool binary : {false, true}) {
      std::string whole, split;
      MakeLineCodec(LineOf(true, false), binary)->Decode(opening + zlib_hello, &whole);
      auto codec = MakeLineCodec(LineOf(true, false), binary);
      // Feeding single bytes makes the codec pass through every intermediate state, including the
      // one right after the subnegotiation closes.
      for (char c : opening + zlib_hello) codec->Decode(std::string(1, c), &split);
      EXPECT_EQ(whole, zlib_hello) << opening.size() << " " << binary;
      EXPECT_EQ(split, zlib_hello) << opening.size() << " " << binary;
    }
  }
}

}  // namespace
}  // namespace qx
