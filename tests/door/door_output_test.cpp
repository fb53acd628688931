// Door output and colour: the caller's bytes, the local screen and the
// local attribute.
#include <string>
#include <vector>

#include "door_fixture.h"

namespace qx {
namespace {

// Compares what door output does on its two sides, the bytes sent to the caller and the text,
// attributes and cursor of the local console. SetUp starts a door with a speed, clears the screen
// and sets the marks, so a test begins at row 1, column 1 with empty NewSent and NewLocal. Colour
// depends on state that lasts between calls, because CurrentForeground decides how long the next
// sequence is. The last test uses the plain DoorTest fixture, as it needs a local door.
class DoorOutputTest : public DoorTest {
 protected:
  void SetUp() override {
    Setup();
    DoorClearScreen(d);
    Mark();  // after the FOSSIL start and the clearing
  }
};

struct ColorCase {
  std::vector<int16_t> attrs;  // given one after the other
  std::string sent;
  uint8_t local_attr;  // after the last one
};

TEST_F(DoorOutputTest, SetColorSendsTheSequenceForTheForegroundChange) {
  // The low four bits are the foreground, with 8 as bright (1), bits 4 to 6 the background, and
  // bit 7 blink (5). 140 is 0x8C: bright red on black, blinking. If the foreground equals the last
  // one, only background and blink are sent. Blink is not part of that comparison, so 142 followed
  // by 14 sends just the background.
  const ColorCase cases[] = {
      {{14}, "\x1B[1;33;40m", 0x0E},
      {{14, 7}, "\x1B[1;33;40m\x1B[0;40m", 0x07},
      {{31}, "\x1B[1;37;44m", 0x1F},
      {{140}, "\x1B[1;31;40;5m", 0x8C},
      {{14, 14}, "\x1B[1;33;40m\x1B[40m", 0x0E},
      {{142, 14}, "\x1B[1;33;40;5m\x1B[40m", 0x0E},
      {{140, 14}, "\x1B[1;31;40;5m\x1B[1;33;40m", 0x0E},
      {{128}, "\x1B[0;30;40;5m", 0x80},
      {{0x7F}, "\x1B[1;37;47m", 0x7F},
      {{0xF9, 0x89}, "\x1B[1;34;47;5m\x1B[40;5m", 0x89},
  };
  for (const ColorCase& c : cases) {
    // Forgets the last foreground, so the first colour of each case sends a full sequence whatever
    // the case before left.
    s.CurrentForeground = kNoForeground;
    Mark();
    for (int16_t a : c.attrs) DoorSetColor(d, a);
    EXPECT_EQ(NewSent(), c.sent) << "attrs[0]=" << c.attrs[0];
    EXPECT_EQ(tm.console.TextAttr(), c.local_attr) << "attrs[0]=" << c.attrs[0];
  }
}

TEST_F(DoorOutputTest, SetColorWithoutAnsiStillColoursLocallyAndTracksTheForeground) {
  s.AnsiEnabled = false;
  DoorSetColor(d, 30);
  EXPECT_EQ(NewSent(), "");
  EXPECT_EQ(tm.console.TextAttr(), 30);
  s.AnsiEnabled = true;
  DoorSetColor(d, 14);
  // 30 is 0x1E, whose foreground is 14. It was noted although nothing was sent, so the same
  // foreground now yields the background alone.
  EXPECT_EQ(NewSent(), "\x1B[40m");
}

TEST_F(DoorOutputTest, WriteServesBothSidesWithLineEnds) {
  DoorWrite(d, "Hi", 2);
  DoorWrite(d, "", 1);
  DoorWrite(d, "x", -3);
  // The last argument counts the line ends behind the text, and a negative count adds none. Two
  // after "Hi" and one after the empty text put the x on row 4.
  EXPECT_EQ(NewSent(), "Hi\r\n\r\n\r\nx");
  EXPECT_EQ(NewLocal(), NewSent());
  EXPECT_EQ(Cells(1, 1, 2), "Hi");
  EXPECT_EQ(Cells(4, 1, 1), "x");
}

TEST_F(DoorOutputTest, BellSoundsLocallyOnlyInsideAText) {
  // A single bell character goes to the caller and is left out locally, while a bell inside a text
  // reaches both sides.
  DoorWriteChar(d, 7);
  DoorWriteChar(d, 'a');
  DoorWrite(d, "\x07", 0);
  EXPECT_EQ(NewSent(),
            "\x07"
            "a\x07");
  EXPECT_EQ(NewLocal(), "a\x07");
}

TEST_F(DoorOutputTest, RemoteWriteReachesOnlyTheCaller) {
  RemoteWrite(d, "abc", 1);
  EXPECT_EQ(NewSent(), "abc\r\n");
  EXPECT_EQ(NewLocal(), "");
  s.RemoteOutput = false;
  RemoteWrite(d, "abc", 1);
  // RemoteOutput also silences the caller's half of DoorWrite, not just RemoteWrite.
  DoorWrite(d, "z", 0);
  EXPECT_EQ(NewSent(), "abc\r\n");
}

TEST_F(DoorOutputTest, LocalNoticeIsBulletedAndLeavesLightCyan) {
  DoorSetColor(d, 0x1E);
  Mark();
  s.LocalOutput = false;  // not looked at
  LocalNotice(d, "Hello", 1);
  EXPECT_EQ(NewLocal(), " \xFE Hello\r\n");
  EXPECT_EQ(NewSent(), "");
  EXPECT_EQ(screen().at(2, 1).attr, 0x1C);  // light red bullet, background kept
  EXPECT_EQ(screen().at(4, 1).attr, 0x1B);
  EXPECT_EQ(tm.console.TextAttr(), 0x1B);
  // The notice changes the console's attribute but not the noted foreground, which must go on
  // describing the caller's colour for the next DoorSetColor.
  EXPECT_EQ(s.CurrentForeground, 14);
}

TEST_F(DoorOutputTest, ClearScreenSendsFormFeedAndLineEndAndKeepsTheStatusLine) {
  DoorWrite(d, "text", 0);
  DoorClearScreen(d);
  EXPECT_EQ(NewSent(), "text\x0C\r\n");
  EXPECT_EQ(Cells(1, 1, 4), "    ");
  // The status line on row 25 outlives the clearing; the title given at set-up starts at its
  // column 2.
  EXPECT_EQ(Cells(25, 2, 8), "QUENDRIX");
  EXPECT_EQ(tm.console.WhereX(), 1);
  EXPECT_EQ(tm.console.WhereY(), 1);
}

struct BackOverCase {
  int16_t count;
  // '|' moves the cursor back without writing; another character is written over each place.
  uint8_t fill;
  std::string sent;
  std::string row;  // columns 1 to 5 afterwards
  int cursor_col;
};

TEST_F(DoorOutputTest, BackOver) {
  // With a fill, each place takes three bytes: back, fill, back. Two places from column 6 end at
  // column 4 either way, and a count of 0 or less does nothing.
  const BackOverCase cases[] = {
      {5, '|', "\b\b\b\b\b", "abcde", 1},
      {2, '|', "\b\b", "abcde", 4},
      {5, ' ', "\b \b\b \b\b \b\b \b\b \b", "     ", 1},
      {2, ' ', "\b \b\b \b", "abc  ", 4},
      {2, '.', "\b.\b\b.\b", "abc..", 4},
      {0, ' ', "", "abcde", 6},
      {-1, '|', "", "abcde", 6},
  };
  for (const BackOverCase& c : cases) {
    DoorClearScreen(d);
    DoorWrite(d, "abcde", 0);
    Mark();
    DoorBackOver(d, c.count, c.fill);
    EXPECT_EQ(NewSent(), c.sent) << c.count << " " << c.fill;
    EXPECT_EQ(Cells(1, 1, 5), c.row) << c.count << " " << c.fill;
    EXPECT_EQ(tm.console.WhereX(), c.cursor_col) << c.count << " " << c.fill;
  }
}

TEST_F(DoorOutputTest, OutputGoesOnAfterAHangUp) {
  s.HungUp = true;
  DoorWrite(d, "a", 1);
  DoorWriteChar(d, 'b');
  DoorSetColor(d, 7);
  EXPECT_EQ(NewSent(), "a\r\nb\x1B[0;40m");
}

TEST_F(DoorTest, LocalModeNeverCallsTheDriver) {
  // A speed of 0 selects local mode.
  Setup(0);
  tm.keys.Push("ab\r");
  DoorWrite(d, "text", 2);
  DoorWriteChar(d, 7);
  RemoteWrite(d, "remote", 1);
  DoorSetColor(d, 14);
  DoorClearScreen(d);
  DoorBackOver(d, 3, ' ');
  DoorBackOver(d, 3, '|');
  EXPECT_EQ(DoorReadLine(d, 10, false), "ab");
  int code = RunToEnd([&] { DoorShutdown(d); });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(tm.caller.calls().empty());
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Local().find("Fossil"), std::string::npos);
  // Neither the pause at the start nor the second at shutdown takes place without a FOSSIL.
  EXPECT_EQ(tm.clock.elapsed_ms(), 0);
  EXPECT_EQ(tm.console.TextAttr() & 0x0F, 3);
}

}  // namespace
}  // namespace qx
