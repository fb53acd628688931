// DoorSetup: the state it fills, the status line, the text window and the
// clock of the time limit.
#include <string>

#include "door_fixture.h"

namespace qx {
namespace {

TEST_F(DoorTest, StatusLineOfTheMainSequence) {
  Setup(2400, 10, 25, true);
  // Column by column this is border 1, title 2 to 16, name and speed 19 to 39, ANSi 51 to 54, KP:
  // from 61, TL: from 70 and border 80, or 1 + 15 + 2 + 21 + 11 + 4 + 6 + 19 + 1 = 80. KP and TL
  // are still blank because no wait has run.
  const std::string expected = std::string("\xDD") + "QUENDRIX 1.00b5" + "  " +
                               "JOHN DOE at 2400 baud" + std::string(11, ' ') + "ANSi" +
                               std::string(6, ' ') + "KP:      TL:       " + "\xDE";
  ASSERT_EQ(expected.size(), 80u);
  EXPECT_EQ(Cells(25, 1, 80), expected);
  EXPECT_EQ(Cells(24, 1, 80), std::string(80, ' '));
  EXPECT_EQ(screen().window(), (Window{1, 1, 80, 23}));

  // The title is probed at its first and last column (2, 16), and so is the name with its speed
  // (19, 39), so a colour starting late or ending early fails. The high digit 1 is a blue
  // background; the low digit is the text: 9 light blue, F white, E yellow.
  const std::pair<int, uint8_t> colours[] = {{1, 0x19},  {2, 0x1F},  {16, 0x1F}, {17, 0x19},
                                             {19, 0x1E}, {39, 0x1E}, {51, 0x19}, {61, 0x19},
                                             {65, 0x19}, {80, 0x19}};
  for (auto [col, attr] : colours) EXPECT_EQ(screen().at(col, 25).attr, attr) << col;
}

// An empty title becomes UNKNOWN, a name is cut at 25 characters, and ANSi or MONO goes to column
// 51 over whatever stands there. In the last case it covers "200 " of "115200 baud", so the b
// shows again in column 55.
TEST_F(DoorTest, StatusLineVariants) {
  struct Case {
    const char* title;
    const char* name;
    int32_t baud;
    bool ansi;
    std::string columns_2_to_55;
  };
  const std::string name30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
  const Case cases[] = {
      {"", "JOHN DOE", 2400, false,
       "UNKNOWN  JOHN DOE at 2400 baud" + std::string(19, ' ') + "MONO "},
      {"T", name30.c_str(), 0, true,
       "T  ABCDEFGHIJKLMNOPQRSTUVWXY " + std::string(20, ' ') + "ANSi "},
      // A long name and speed run under "ANSi".
      {"QUENDRIX 1.00b5", name30.c_str(), 115200, true,
       "QUENDRIX 1.00b5  ABCDEFGHIJKLMNOPQRSTUVWXY at 115ANSib"},
  };
  for (const Case& c : cases) {
    // Each case gets its own machine, so no characters of the row before can show through.
    TestMachine fresh(DateTime{1992, 3, 7, 10, 15, 20, 0});
    Machine fm = fresh.machine();
    DoorState fs;
    Door fd{fm, fs};
    DoorSetup(fd, 1, c.baud, c.baud, 10, c.name, c.title, c.ansi, 25);
    std::string row;
    for (int col = 2; col <= 55; ++col)
      row.push_back(static_cast<char>(fm.console.screen().at(col, 25).ch));
    EXPECT_EQ(row, c.columns_2_to_55) << c.title << "/" << c.baud;
  }
}

// A status row in the upper part puts the window below it, from row + 2; from row 11 on the window
// lies above and ends at row - 2. Row 10 gives 12 to 25, row 11 gives 1 to 9.
TEST_F(DoorTest, WindowLeavesAFreeRowBesideTheStatusLine) {
  const std::pair<int16_t, Window> cases[] = {
      {0, {1, 1, 80, 25}},   {1, {1, 3, 80, 25}}, {2, {1, 4, 80, 25}},  {3, {1, 5, 80, 25}},
      {10, {1, 12, 80, 25}}, {11, {1, 1, 80, 9}}, {25, {1, 1, 80, 23}},
  };
  for (auto [row, window] : cases) {
    TestMachine fresh;
    Machine fm = fresh.machine();
    DoorState fs;
    Door fd{fm, fs};
    DoorSetup(fd, 1, 0, 0, 10, "A", "T", true, row);
    EXPECT_EQ(fm.console.screen().window(), window) << row;
    // Row 0 means no status line, so there is no border to look for.
    if (row > 0) {
      EXPECT_EQ(fm.console.screen().at(1, row).ch, 0xDD) << row;
    }
  }
}

TEST_F(DoorTest, RowZeroDrawsNothing) {
  Screen before = screen();
  Setup(0, 10, 0);
  EXPECT_EQ(screen(), before);
  EXPECT_EQ(s.StatusRow, 0);
}

TEST_F(DoorTest, CursorKeepsItsPlaceInTheNewWindow) {
  tm.console.GotoXY(5, 3);
  Setup(0, 10, 1);
  EXPECT_EQ(tm.console.WhereX(), 5);
  EXPECT_EQ(tm.console.WhereY(), 3);
  // The place kept is relative to the window, which now begins at screen row 3: window row 3 is
  // screen row 3 + 3 - 1 = 5.
  EXPECT_EQ(screen().cursor_row(), 5);
}

TEST_F(DoorTest, StateAfterSetup) {
  tm.clock.Advance(750);  // 10:15:20
  DoorSetup(d, 3, 2400, 2400, 30, "JOHN DOE", "QUENDRIX 1.00b5", true, 25);
  // Ports are passed counting from 1 and stored counting from 0.
  EXPECT_EQ(s.FossilPort, 2);
  EXPECT_EQ(s.BaudText, "at 2400 baud");
  EXPECT_FALSE(s.LocalMode);
  EXPECT_TRUE(s.LocalOutput && s.RemoteOutput && s.RemoteInput && s.HaltOnCarrierLoss);
  EXPECT_FALSE(s.HungUp);
  // 10:15:20 is 10 * 3600 + 15 * 60 + 20 = 36920, and 30 minutes add 1800.
  EXPECT_EQ(s.StartSeconds, 36920);
  EXPECT_EQ(s.EndSeconds, 38720);
  EXPECT_EQ(s.CurrentForeground, kNoForeground);
  EXPECT_TRUE(s.OneMinuteNotice);
  EXPECT_EQ(s.KeyFilter, &DefaultKeyFilter);
  EXPECT_EQ(s.CarrierLostHook, &DefaultCarrierLostHook);
  EXPECT_EQ(s.InactivityHook, &DefaultInactivityHook);
  EXPECT_EQ(s.TimeOutHook, &DefaultTimeOutHook);

  // Setting up the same door again must replace the earlier state: speed 0 selects local mode and
  // clears the speed text, and a one-minute limit starts with the notice off.
  DoorSetup(d, 2, 0, 0, 1, "A", "T", false, 25);
  EXPECT_TRUE(s.LocalMode);
  EXPECT_EQ(s.BaudText, "");
  EXPECT_FALSE(s.OneMinuteNotice);
}

TEST_F(DoorTest, ClockSecondsCountsOnPastMidnight) {
  tm.clock.Advance(750);  // 10:15:20
  EXPECT_EQ(ClockSeconds(d), 36920);
  tm.clock.Advance(2LL * 86400 * 1000 + 500);  // two days later, hundredths ignored
  EXPECT_EQ(ClockSeconds(d), 2 * 86400 + 36920);
}

// The steady moment the caller's time runs out, for whoever counts it
// elsewhere (the node monitor): the clock's whole second reaches EndSeconds
// there, not a millisecond sooner, whatever the phase of the time of day.
TEST_F(DoorTest, TheTimeEndsWhereTheClockReachesEndSeconds) {
  tm.clock.Advance(430);  // a phase inside the second
  const int64_t set_up_at = tm.clock.elapsed_ms();
  SetupOnLine(10);  // the port's set-up pause comes after the limit starts
  const int64_t ends = TimeEndsSteadyMs(d);
  // Set-up falls at 10:15:19.68 but the limit counts from the whole second 19, so 599320 ms
  // remain, not the full 600000.
  EXPECT_GT(ends - set_up_at, 599000);
  EXPECT_LE(ends - set_up_at, 600000);
  tm.clock.Advance(ends - 1 - tm.clock.elapsed_ms());
  EXPECT_EQ(ClockSeconds(d), s.EndSeconds - 1);
  tm.clock.Advance(1);
  EXPECT_EQ(ClockSeconds(d), s.EndSeconds);
}

}  // namespace
}  // namespace qx
