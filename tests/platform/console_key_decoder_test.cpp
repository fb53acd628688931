// KeyDecoder: terminal key bytes to the PC's key codes, the lone ESC by
// time, sequences split across reads, UTF-8 and unknown sequences.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/console/key_decoder.h"

namespace qx {
namespace {

std::string Ext(int code) {
  return std::string(1, '\0') + static_cast<char>(code);
}

std::string DecodeAll(std::string_view bytes) {
  KeyDecoder d;
  std::string out;
  d.Feed(bytes, 0, &out);
  d.Tick(1000, &out);
  return out;
}

TEST(KeyDecoderTest, SequencesAndBytesBecomePcKeys) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"aZ1 ~", "aZ1 ~"},
      {"\r", "\r"},
      {"\n", "\r"},
      {"\r\n", "\r"},  // one Enter
      {"\n\n", "\r\r"},
      {"\x7f", "\b"},
      {"\b", "\b"},
      {"\x03\t", "\x03\t"},
      {std::string(1, '\0'), Ext(3)},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", Ext(59) + Ext(60) + Ext(61) + Ext(62)},
      {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~", Ext(59) + Ext(60) + Ext(61) + Ext(62)},
      {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       Ext(63) + Ext(64) + Ext(65) + Ext(66) + Ext(67) + Ext(68)},
      {"\x1b[[A\x1b[[E", Ext(59) + Ext(63)},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", Ext(72) + Ext(80) + Ext(77) + Ext(75)},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", Ext(72) + Ext(80) + Ext(77) + Ext(75)},
      {"\x1b[H\x1b[1~\x1b[7~\x1bOH", Ext(71) + Ext(71) + Ext(71) + Ext(71)},
      {"\x1b[F\x1b[4~\x1b[8~\x1bOF", Ext(79) + Ext(79) + Ext(79) + Ext(79)},
      {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", Ext(73) + Ext(81) + Ext(82) + Ext(83)},
      {"\x1b[1;5A\x1b[15;2~\x1bO2P", Ext(72) + Ext(63) + Ext(59)},  // modifiers: plain key
      {"\x1bOM", "\r"},
      {"x\x1b[99~y\x1b[?1;2c\x1b[200~z\x1bOZ", "xyz"},  // unknown: dropped whole
      {"\x1b[12\x01", "\x01"},  // a broken sequence is dropped, the byte stays
      {"\x1bx", "\x1bx"},       // ESC then a key
      {"\x1b\x1b[A", "\x1b" + Ext(72)},
      {"\x1b", "\x1b"},
      {"\x1b[", ""},  // an unfinished sequence at its time-out
      {"\xc3\xa9\xe2\x96\x8c\xe2\x96\x90\xc2\xa0", "\x82\xdd\xde\xff"},  // é ▌ ▐ nbsp
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeAll(c.in), c.want) << ::testing::PrintToString(c.in);
  }
}

TEST(KeyDecoderTest, LoneEscIsToldFromASequenceByTime) {
  KeyDecoder d;
  std::string out;
  d.Feed("\x1b", 1000, &out);
  EXPECT_TRUE(d.pending());
  d.Tick(1000 + KeyDecoder::kEscTimeoutMs - 1, &out);
  EXPECT_EQ(out, "");
  d.Feed("[", 1000 + KeyDecoder::kEscTimeoutMs - 1, &out);  // in time: a sequence
  d.Feed("A", 1000 + KeyDecoder::kEscTimeoutMs + 5, &out);  // in time after the [
  EXPECT_EQ(out, Ext(72));
  d.Feed("\x1b[1", 2000, &out);
  d.Tick(2000 + KeyDecoder::kEscTimeoutMs, &out);  // never finished: dropped
  d.Feed("~", 2100, &out);
  d.Feed("\x1b", 6000, &out);
  d.Tick(6000 + KeyDecoder::kEscTimeoutMs, &out);
  EXPECT_FALSE(d.pending());
  d.Feed("\x1b", 7000, &out);
  d.Feed("[A", 7000 + KeyDecoder::kEscTimeoutMs, &out);  // too late: ESC, then [ and A
  EXPECT_EQ(out, Ext(72) + "~\x1b\x1b[A");
}

TEST(KeyDecoderTest, EverySplitOfASequenceDecodesTheSame) {
  const std::string in = "a\x1b[15~\xe2\x96\x8c\x1bOPb\x1b[1;5D";
  const std::string want = "a" + Ext(63) + "\xdd" + Ext(59) + "b" + Ext(75);
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    KeyDecoder d;
    std::string out;
    d.Feed(in.substr(0, cut), 0, &out);
    d.Feed(in.substr(cut), 10, &out);
    d.Tick(1000, &out);
    EXPECT_EQ(out, want) << "cut at " << cut;
  }
}

TEST(KeyDecoderTest, AnyInputGivesWellFormedKeys) {
  // Noise built from pieces of real input: every 0 that comes out must be
  // followed by a known extended code, and nothing may stay pending.
  const std::vector<std::string> pieces = {
      "\x1b", "[",    "O",    "1",    ";",    "5",  "~",  "A",
      "P",    "\xc3", "\xa9", "\xe2", "\x96", "\n", "\r", std::string(1, '\0'),
      "\x7f", "x",    "\xff", "["};
  const std::set<int> known = {3,  59, 60, 61, 62, 63, 64, 65, 66, 67, 68,
                               71, 72, 73, 75, 77, 79, 80, 81, 82, 83};
  std::mt19937 rng(437);
  for (int round = 0; round < 2000; ++round) {
    KeyDecoder d;
    std::string out;
    int64_t now = 0;
    for (int i = 0; i < 12; ++i) {
      std::string chunk;
      for (int k = rng() % 4; k >= 0; --k) chunk += pieces[rng() % pieces.size()];
      now += rng() % 80;
      d.Feed(chunk, now, &out);
      if (rng() % 3 == 0) d.Tick(now + rng() % 80, &out);
    }
    d.Tick(now + KeyDecoder::kEscTimeoutMs, &out);
    EXPECT_FALSE(d.pending());
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] != 0) continue;
      ASSERT_LT(i + 1, out.size()) << "round " << round;
      EXPECT_TRUE(known.count(static_cast<uint8_t>(out[++i]))) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace qx
