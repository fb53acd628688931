// DoorWaitKey on the virtual clock: the key sources, the status fields, the
// time limit, the inactivity warning and limit, and the one-minute notice.
// Offsets are milliseconds from the start of the first wait (10:15:20); the
// time limit began at set-up, one second earlier (10:15:19).
#include <string>
#include <string_view>
#include <vector>

#include "door_fixture.h"

namespace qx {
namespace {

constexpr char kShutdownLines[] = "\r\n \xFE Uninitializing Fossil Driver ...Done.\r\n\r\n";

class WaitKeyTest : public DoorTest {
 protected:
  void SetUp() override { SetupOnLine(); }
  void CallerTypesAt(int64_t offset_ms, const char* bytes) {
    tm.caller.SendAt(wait_start_ms + offset_ms, bytes);
  }
  int64_t Offset() const { return tm.clock.elapsed_ms() - wait_start_ms; }
  // The offset at which the clock reaches EndSeconds.
  int64_t EndOffset() const { return (s.EndSeconds - kFirstWaitSeconds) * 1000LL; }
  static constexpr int32_t kFirstWaitSeconds = 10 * 3600 + 15 * 60 + 20;
  std::string IdleField() const { return Cells(25, 65, 4); }
  std::string TimeLeftField() const { return Cells(25, 74, 5); }
  std::string WarnField() const { return Cells(25, 56, 4); }
};

TEST_F(WaitKeyTest, ReturnsTheCallersByteWithoutFilterOrIdleReset) {
  CallerTypesAt(2000, "x");
  EXPECT_EQ(DoorWaitKey(d), 'x');
  EXPECT_EQ(Offset(), 2000);
  EXPECT_EQ(s.LastKeySeconds, kFirstWaitSeconds);
}

TEST_F(WaitKeyTest, TheLocalKeyComesFirst) {
  tm.caller.Send("r");
  tm.keys.Push("L");
  EXPECT_EQ(DoorWaitKey(d), 'L');
  EXPECT_EQ(DoorWaitKey(d), 'r');
  EXPECT_EQ(Offset(), 0);
}

TEST_F(WaitKeyTest, AnExtendedLocalKeyGivesZero) {
  tm.keys.PushExtended(59);
  EXPECT_EQ(DoorWaitKey(d), 0);
  EXPECT_EQ(s.ExtendedKey, 59);
  tm.keys.Push("a");
  EXPECT_EQ(DoorWaitKey(d), 'a');
  EXPECT_EQ(s.ExtendedKey, 0);
}

TEST_F(WaitKeyTest, SleepsBetweenPassesUntilTheNextWholeSecond) {
  CallerTypesAt(30000, "x");
  DoorWaitKey(d);
  EXPECT_EQ(Calls(0x03), 31);
}

// Keeps the idle field of every screen shown.
class FieldSink final : public ConsoleSink {
 public:
  void Show(const Screen& screen) override {
    std::string idle;
    for (int col = 65; col < 69; ++col) idle.push_back(static_cast<char>(screen.at(col, 25).ch));
    shown.push_back(idle);
  }
  void Bell() override {}
  void Text(std::string_view) override {}
  std::vector<std::string> shown;
};

TEST(WaitKeyScreen, TheLocalScreenIsShownBeforeEachSleep) {
  TestMachine tm(DateTime{1992, 3, 7, 10, 15, 20, 0});
  FieldSink sink;
  ScreenConsole console(&sink);
  Machine m{tm.dos,   console, tm.keys,   tm.clock, tm.wait, tm.caller,
            tm.child, tm.ems,  tm.memory, tm.chain, tm.env,  tm.signals};
  DoorState s;
  Door d{m, s};
  DoorSetup(d, 1, 0, 0, 10, "JOHN DOE", "T", false, 25);
  tm.keys.PushAt(12000, "k");
  DoorWaitKey(d);
  std::vector<std::string> expected(11, "0:00");
  expected.push_back("0:11");
  EXPECT_EQ(sink.shown, expected);
}

struct FieldCase {
  int64_t at_ms;  // a byte from the caller ends the next wait then
  const char* idle;
  const char* time_left;
};

TEST_F(WaitKeyTest, StatusFieldsFollowTheClock) {
  // One wait per case, each begun when the one before ended.  10 minutes:
  // 599 s left at the first wait.  The idle field holds 0:00 for 1..10 s of a
  // wait; the seconds left pass through hundredths of a minute.
  const FieldCase cases[] = {
      {0, "0:00", " 9:58"},       // idle 0, 599 left
      {1000, "0:00", " 9:57"},    // idle 1, 598 left
      {11000, "0:00", " 9:48"},   // idle 10, 588 left
      {22000, "0:11", " 9:36"},   // idle 11, 577 left
      {97000, "1:15", " 8:21"},   // idle 75, 502 left
      {216000, "1:59", " 6:22"},  // idle 119, 383 left
  };
  for (const FieldCase& c : cases) {
    CallerTypesAt(c.at_ms, "x");
    EXPECT_EQ(DoorWaitKey(d), 'x');
    EXPECT_EQ(Offset(), c.at_ms);
    EXPECT_EQ(IdleField(), c.idle) << c.at_ms;
    EXPECT_EQ(TimeLeftField(), c.time_left) << c.at_ms;
  }
  EXPECT_EQ(screen().at(65, 25).attr, 0x1B);
  EXPECT_EQ(screen().at(74, 25).attr, 0x1B);
}

TEST_F(WaitKeyTest, WarnsAtThe121stSecond) {
  // A byte at 120 s ends the wait in the pass of second 120; one just
  // after it is taken in the pass of second 121, which also warns.
  CallerTypesAt(120000, "a");
  DoorWaitKey(d);
  EXPECT_EQ(Sent().find('\x07'), std::string::npos);
  EXPECT_EQ(WarnField(), "    ");

  // The next wait counts and warns on its own.
  CallerTypesAt(120000 + 120001, "b");
  Mark();
  EXPECT_EQ(DoorWaitKey(d), 'b');
  EXPECT_EQ(NewSent(), "\x07\x07");
  EXPECT_EQ(Offset(), 120000 + 121000 + 50);
  EXPECT_EQ(WarnField(), "WARN");
  EXPECT_EQ(screen().at(56, 25).attr, 0x9B);  // blinking light cyan on blue
}

TEST_F(WaitKeyTest, ALocalKeyWipesTheWarning) {
  CallerTypesAt(125000, "b");
  DoorWaitKey(d);
  ASSERT_EQ(WarnField(), "WARN");
  tm.keys.Push("k");
  DoorWaitKey(d);
  EXPECT_EQ(WarnField(), "    ");
  EXPECT_EQ(screen().at(56, 25).attr, 0x1B);
}

TEST_F(WaitKeyTest, NoTypingEndsTheRunAfter181Seconds) {
  Mark();
  EXPECT_EQ(RunToEnd([&] { DoorWaitKey(d); }), 0);
  EXPECT_EQ(NewSent(), "\x07\x07");
  // The pass of second 181, then the shutdown's 800 + 200 ms.
  EXPECT_EQ(Offset(), 181000 + 1000);
  EXPECT_EQ(NewLocal(), kShutdownLines);
  EXPECT_EQ(tm.caller.calls().back(), 0x05);
  EXPECT_EQ(IdleField(), "3:01");
}

TEST_F(WaitKeyTest, EachWaitCountsItsOwnIdleTime) {
  CallerTypesAt(100000, "a");
  CallerTypesAt(150000, "b");  // 50 s into the second wait
  EXPECT_EQ(DoorWaitKey(d), 'a');
  Mark();
  EXPECT_EQ(DoorWaitKey(d), 'b');
  EXPECT_EQ(NewSent(), "");
  EXPECT_EQ(IdleField(), "0:50");
}

class TwoMinutesTest : public WaitKeyTest {
 protected:
  void SetUp() override { SetupOnLine(2); }
};

TEST_F(TwoMinutesTest, TimeOutAtTheEndBeforeAnyWarning) {
  Mark();
  EXPECT_EQ(RunToEnd([&] { DoorWaitKey(d); }), 0);
  EXPECT_EQ(EndOffset(), 119000);
  EXPECT_EQ(Offset(), EndOffset() + 1000);
  EXPECT_EQ(NewSent(), "*1min Left*\r\n");
  EXPECT_EQ(TimeLeftField(), " 0:00");
  EXPECT_EQ(WarnField(), "    ");
  EXPECT_EQ(NewLocal(), std::string("*1min Left*\r\n") + kShutdownLines);
}

TEST_F(TwoMinutesTest, TimeLeftAt119Seconds) {
  CallerTypesAt(EndOffset() - 119000, "x");
  DoorWaitKey(d);
  EXPECT_EQ(TimeLeftField(), " 1:58");
}

TEST_F(TwoMinutesTest, OneMinuteNoticeOnce) {
  CallerTypesAt(EndOffset() - 61000, "a");
  CallerTypesAt(EndOffset() - 60000, "b");
  CallerTypesAt(EndOffset() - 50000, "c");
  Mark();
  EXPECT_EQ(DoorWaitKey(d), 'a');
  EXPECT_EQ(NewSent(), "");
  EXPECT_EQ(DoorWaitKey(d), 'b');
  EXPECT_EQ(DoorWaitKey(d), 'c');
  EXPECT_EQ(NewSent(), "*1min Left*\r\n");
}

// What a terminal shows on its last line after these bytes: CR, LF and
// backspace move the cursor, colour sequences change nothing here.
std::string LastLineShown(std::string_view bytes) {
  std::string line;
  size_t col = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\x1B') {
      while (i < bytes.size() && bytes[i] != 'm') ++i;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      line.clear();
    } else if (c == '\b') {
      col = col > 0 ? col - 1 : 0;
    } else {
      if (line.size() <= col) line.resize(col + 1, ' ');
      line[col++] = c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The notice comes while a description is being typed: it gets a line of
// its own and the open field is drawn again below it, so the caller's line,
// the local screen's and the stored text agree.
TEST_F(TwoMinutesTest, TheNoticeLeavesTheOpenFieldAsItIsStored) {
  DoorSetColor(d, 14);
  DoorWrite(d, "D:", 0);
  DoorSetColor(d, 15);
  CallerTypesAt(EndOffset() - 62000, "abx\b");
  CallerTypesAt(EndOffset() - 59000, "cd\r");
  Mark();
  EXPECT_EQ(DoorReadLine(d, 20, false), "abcd");
  EXPECT_NE(NewSent().find("*1min Left*\r\n"), std::string::npos) << NewSent();
  EXPECT_EQ(LastLineShown(Sent()), "D:abcd");
  const Screen& sc = screen();
  EXPECT_EQ(Cells(sc.cursor_row(), 1, 7), "D:abcd ");
  EXPECT_EQ(Cells(sc.cursor_row() - 1, 1, 12), "*1min Left* ");
  EXPECT_EQ(sc.at(1, sc.cursor_row()).attr, 14);
  EXPECT_EQ(sc.at(3, sc.cursor_row()).attr, 15);
  EXPECT_EQ(sc.attr(), 15);
}

// The door's seconds do not follow the wall clock: a daylight-saving change
// either way, or a clock set by hand, 30 s into a wait moves neither the
// time left nor the inactivity limit (181 s into the wait).
TEST_F(WaitKeyTest, AChangedWallClockMovesNoLimit) {
  const struct {
    const char* name;
    int64_t shift_ms;
  } cases[] = {
      {"spring forward", 3600000},
      {"autumn back", -3600000},
      {"set back a day", -86400000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig rig;
    rig.SetupOnLine();
    rig.tm.clock.ShiftWallAt(rig.wait_start_ms + 30000, c.shift_ms);
    rig.tm.caller.SendAt(rig.wait_start_ms + 60000, "x");
    EXPECT_EQ(DoorWaitKey(rig.d), 'x');
    EXPECT_EQ(rig.Cells(25, 74, 5), " 8:58");  // 539 s left
    int64_t wait = rig.tm.clock.elapsed_ms();
    EXPECT_EQ(RunToEnd([&] { DoorWaitKey(rig.d); }), 0);
    EXPECT_EQ(rig.tm.clock.elapsed_ms() - wait, 181000 + 1000);
  }
}

// The time-left and idle fields cover their whole width: going from three
// digits of minutes to two leaves no stale digit, and the wait that finds
// the carrier gone still writes the time left.
TEST_F(DoorTest, StatusFieldsLeaveNoStaleText) {
  SetupOnLine(101);
  tm.caller.SendAt(wait_start_ms, "a");
  DoorWaitKey(d);
  EXPECT_EQ(Cells(25, 74, 6), "100:58");
  tm.caller.SendAt(wait_start_ms + 61000, "b");
  DoorWaitKey(d);
  EXPECT_EQ(Cells(25, 74, 6), "99:57 ");
  EXPECT_EQ(Cells(25, 65, 5), "1:01 ");
  EXPECT_EQ(Cells(25, 80, 1), "\xDE");

  DoorRig gone;
  gone.SetupOnLine();
  gone.tm.caller.DropCarrier();
  EXPECT_EQ(DoorWaitKey(gone.d), 0);
  EXPECT_EQ(gone.Cells(25, 74, 6), " 9:58 ");
}

// A caller at 2400 bps behind 49 KB of output: each write waits while the
// driver's buffer is full, and the prompt's inactivity count starts only
// once the prompt has reached the caller, 204 s later.
TEST_F(WaitKeyTest, ASlowCallersPromptCountsFromWhenItWentOut) {
  tm.caller.set_caller_rate(240);
  std::string line(77, '.');
  for (int i = 0; i < 49000 / 79; ++i) DoorWrite(d, line, 1);
  int64_t written = Offset();
  EXPECT_GT(written, 150000);  // the writes waited for the caller
  EXPECT_LE(tm.caller.untaken(), 4096u);
  DoorWrite(d, "D:", 0);
  int64_t out = written + static_cast<int64_t>(tm.caller.untaken()) * 1000 / 240;
  CallerTypesAt(out + 170000, "late\r");
  EXPECT_EQ(DoorReadLine(d, 20, false), "late");
  EXPECT_FALSE(s.HungUp);
}

TEST_F(TwoMinutesTest, TheCallersTimeRunsOutWhileAWriteWaits) {
  tm.caller.set_caller_rate(240);
  std::string line(77, '.');
  EXPECT_EQ(RunToEnd([&] {
              for (int i = 0; i < 1000; ++i) DoorWrite(d, line, 1);
            }),
            0);
  EXPECT_EQ(Offset(), EndOffset() + 1000);
}

TEST_F(DoorTest, NoOneMinuteNoticeWithOneMinuteToBeginWith) {
  SetupOnLine(1);
  Mark();
  EXPECT_EQ(RunToEnd([&] { DoorWaitKey(d); }), 0);
  EXPECT_EQ(NewSent(), "");
}

TEST_F(DoorTest, AWaitEnteredAfterTheTimeIsUpEndsInItsFirstPass) {
  SetupOnLine(0);
  EXPECT_EQ(RunToEnd([&] { DoorWaitKey(d); }), 0);
  EXPECT_EQ(tm.clock.elapsed_ms() - wait_start_ms, 1000);
  EXPECT_EQ(Cells(25, 74, 5), " 0:00");
}

TEST_F(WaitKeyTest, HungUpOnEntryReturnsAtOnceAndLeavesTheStatusLine) {
  s.HungUp = true;
  Screen before = screen();
  size_t calls = tm.caller.calls().size();
  EXPECT_EQ(DoorWaitKey(d), 0);
  EXPECT_EQ(screen(), before);
  EXPECT_EQ(tm.caller.calls().size(), calls);
}

TEST_F(DoorTest, WithoutAStatusRowNoFieldIsWritten) {
  Setup(2400, 10, 0);
  s.HaltOnCarrierLoss = false;
  Screen before = screen();
  tm.caller.SendAt(wait_start_ms + 130000, "x");
  DoorWaitKey(d);
  EXPECT_EQ(screen(), before);
  EXPECT_EQ(Sent(), "\x07\x07");
}

TEST_F(DoorTest, LocalModeReadsOnlyTheKeyboard) {
  Setup(0);
  tm.caller.Send("r");
  tm.keys.PushAt(4000, "k");
  EXPECT_EQ(DoorWaitKey(d), 'k');
  EXPECT_TRUE(tm.caller.calls().empty());
  EXPECT_EQ(tm.clock.elapsed_ms(), 4750);  // the first whole second after the key
}

TEST_F(WaitKeyTest, ATerminateRequestEndsTheWait) {
  tm.signals.terminate = 15;
  EXPECT_EQ(RunToEnd([&] { DoorWaitKey(d); }), 128 + 15);
}

class MidnightTest : public DoorTest {
 protected:
  MidnightTest() : DoorTest(DateTime{1992, 12, 31, 23, 58, 59, 25}) {}
};

TEST_F(MidnightTest, TheLimitsHoldAcrossMidnight) {
  SetupOnLine(10);  // from 23:58:59 to 00:08:59; the wait begins at 23:59:00
  tm.caller.SendAt(wait_start_ms + 90000, "x");
  EXPECT_EQ(DoorWaitKey(d), 'x');
  EXPECT_EQ(Cells(25, 65, 4), "1:30");
  EXPECT_EQ(Cells(25, 74, 5), " 8:28");  // 509 s left
  EXPECT_EQ(ClockSeconds(d), 86400 + 30);

  // No typing: warned and ended by the inactivity limit, 181 s into the wait.
  int64_t start = tm.clock.elapsed_ms();
  EXPECT_EQ(RunToEnd([&] { DoorWaitKey(d); }), 0);
  EXPECT_EQ(tm.clock.elapsed_ms() - start, 181000 + 1000);
}

TEST_F(MidnightTest, TimeOutAfterMidnight) {
  SetupOnLine(3);  // ends at 00:01:59
  tm.keys.PushAt(wait_start_ms + 100000, "k");
  DoorWaitKey(d);
  EXPECT_EQ(RunToEnd([&] { DoorWaitKey(d); }), 0);
  EXPECT_EQ(tm.clock.elapsed_ms() - wait_start_ms, 179000 + 1000);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// In local mode the sysop's terminal going away (SIGHUP from the host) is
// the local caller hanging up: the wait ends at once, later waits return 0,
// and no FOSSIL call is made.
using LocalHangup = DoorTest;

TEST_F(LocalHangup, EndsTheWaitLikeALostCarrier) {
  Setup(0);
  s.HaltOnCarrierLoss = false;
  tm.signals.hangup = true;
  EXPECT_EQ(DoorWaitKey(d), 0);
  EXPECT_TRUE(s.HungUp);
  EXPECT_LT(tm.clock.elapsed_ms() - wait_start_ms, 1000);
  EXPECT_EQ(DoorWaitKey(d), 0);
  EXPECT_TRUE(tm.caller.calls().empty());
}

}  // namespace
}  // namespace qx
