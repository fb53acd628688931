// DoorReadLine: what the caller types, what both sides see, the line that
// comes back.
#include <string>

#include "door_fixture.h"

namespace qx {
namespace {

// Feeds typed bytes to DoorReadLine and compares the returned line with the echo on both sides.
// SetUp brings the door on line with HaltOnCarrierLoss cleared, so a hang-up ends the reading and
// not the run, then clears the screen and sets the marks. Typed text is queued before the call,
// which reads up to the carriage return.
class ReadLineTest : public DoorTest {
 protected:
  void SetUp() override {
    SetupOnLine();
    DoorClearScreen(d);
    Mark();
  }
};

struct LineCase {
  const char* name;
  int16_t max;
  bool upper;
  std::string typed;  // by the caller
  std::string line;
  std::string echo;  // the caller's bytes, also the local console's
};

TEST_F(ReadLineTest, EditsAndEchoes) {
  const std::string a100(100, 'a');
  const std::string a255(255, 'a');
  // In "full line" the f is refused at 5 characters, the backspace removes the e, and the second f
  // then fits. The long ctrl-x needs 300 characters to erase 100, so the cut at 255 leaves 55 of
  // the last backspaces.
  const LineCase cases[] = {
      {"full line", 5, false, "abcdef\bf\r", "abcdf", "abcde\b \bf"},
      {"ctrl-x", 10, false, "abc\x18xy\r", "xy", "abc\b\b\b   \b\b\bxy"},
      {"ctrl-x on empty", 10, false, "\x18z\r", "z", "z"},
      {"backspace on empty", 10, false, "\b\bq\r", "q", "q"},
      {"max 0", 0, false, "ab\x18 \r", "", ""},
      {"not accepted", 10, false,
       "`|\x01\x1B\x7F"
       "a\r",
       "a", "a"},
      {"upper case", 10, true, "abC1z\r", "ABC1Z", "ABC1Z"},
      {"empty", 10, false, "\r", "", ""},
      {"full line takes no ctrl-x", 2, false, "ab\x18\r", "ab", "ab"},
      // The erase text is one text of at most 255 characters.
      {"long ctrl-x", 255, false, a100 + "\x18\r", "",
       a100 + std::string(100, '\b') + std::string(100, ' ') + std::string(55, '\b')},
      // Past 255 characters a key is echoed and dropped.
      {"beyond 255", 300, false, a255 + "bc\r", a255, a255 + "bc"},
  };
  for (const LineCase& c : cases) {
    Mark();
    tm.caller.Send(c.typed);
    EXPECT_EQ(DoorReadLine(d, c.max, c.upper), c.line) << c.name;
    EXPECT_EQ(NewSent(), c.echo) << c.name;
    EXPECT_EQ(NewLocal(), c.echo) << c.name;
  }
}

TEST_F(ReadLineTest, FullLineOnTheScreen) {
  tm.caller.Send("abcdef\bf\r");
  EXPECT_EQ(DoorReadLine(d, 5, false), "abcdf");
  EXPECT_EQ(Cells(1, 1, 6), "abcdf ");
}

TEST_F(ReadLineTest, AFunctionKeyDoesNothing) {
  // The extended keys take no place in the line: both letters still fit into a maximum of 2.
  tm.keys.PushExtended(59);
  tm.keys.Push("ab");
  tm.keys.PushExtended(60);
  tm.keys.Push("\r");
  EXPECT_EQ(DoorReadLine(d, 2, false), "ab");
  EXPECT_EQ(NewSent(), "ab");
}

TEST_F(ReadLineTest, StopsWhenTheCallerHangsUp) {
  tm.caller.SendAt(wait_start_ms, "ab");
  tm.caller.DropCarrierAt(wait_start_ms + 2000);
  // What was typed before the hang-up is returned without a carriage return. The next call gives
  // an empty line at once.
  EXPECT_EQ(DoorReadLine(d, 10, false), "ab");
  EXPECT_TRUE(s.HungUp);
  EXPECT_EQ(DoorReadLine(d, 10, false), "");
}

TEST_F(ReadLineTest, AllowedCharsLackOnlyTheGraveAccentAndTheBar) {
  // The loop finds 93 different characters, so the size of 95 includes repeats such as the double
  // h below. The pieces pin the order as well.
  EXPECT_EQ(s.AllowedChars.size(), 95);
  for (int ch = 32; ch < 127; ++ch) {
    bool allowed = s.AllowedChars.find(static_cast<uint8_t>(ch)) >= 0;
    EXPECT_EQ(allowed, ch != '`' && ch != '|') << static_cast<char>(ch);
  }
  EXPECT_EQ(s.AllowedChars.substr(0, 9), "abcedfghh");
  EXPECT_EQ(s.AllowedChars.substr(38, 3), "LYM");
}

}  // namespace
}  // namespace qx
