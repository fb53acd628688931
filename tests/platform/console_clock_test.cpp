// The virtual clock's calendar and waits, the scripted keyboard's timing,
// and the host clock against the system's own local time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <vector>

#include "fakes/scripted_keyboard.h"
#include "fakes/virtual_clock.h"
#include "platform/posix/console/host_clock.h"

namespace qx {
namespace {

// Checks the virtual clock, the scripted keyboard and the host clock. The virtual clock tests move
// time by Advance, Delay or an input wait and then compare Now() or elapsed_ms(), so they spend no
// real time. One keyboard test ties a ScriptedKeyboard to such a clock and moves it past the times
// its keys are due. The host clock tests do wait for real: they compare Now() with localtime_r and
// measure Delay by CLOCK_MONOTONIC, once with a timer signal breaking in.
TEST(VirtualClockTest, AdvancesAcrossMidnightMonthsAndYears) {
  struct Case {
    DateTime start;
    int64_t advance_ms;
    DateTime want;
  };
  // Parts below a hundredth are cut off in the result: 20 s plus 1234 ms is 21.234 s, read as 21 s
  // and 23 hundredths. The last case crosses two month ends: 29 days lead from 31 January to 29
  // February 1992, and 11 more to 11 March.
  const std::vector<Case> cases = {
      {{1992, 3, 7, 10, 15, 20, 0}, 0, {1992, 3, 7, 10, 15, 20, 0}},
      {{1992, 3, 7, 10, 15, 20, 0}, 1234, {1992, 3, 7, 10, 15, 21, 23}},
      {{1992, 3, 7, 23, 59, 59, 50}, 600, {1992, 3, 8, 0, 0, 0, 10}},
      {{1992, 2, 28, 23, 0, 0, 0}, 3600000, {1992, 2, 29, 0, 0, 0, 0}},  // leap year
      {{1993, 2, 28, 23, 0, 0, 0}, 3600000, {1993, 3, 1, 0, 0, 0, 0}},
      {{1900, 2, 28, 12, 0, 0, 0}, 86400000, {1900, 3, 1, 12, 0, 0, 0}},  // no leap day
      {{2000, 2, 28, 12, 0, 0, 0}, 86400000, {2000, 2, 29, 12, 0, 0, 0}},
      {{1999, 12, 31, 23, 59, 0, 0}, 60000, {2000, 1, 1, 0, 0, 0, 0}},
      {{1992, 1, 31, 0, 0, 0, 0}, 40LL * 86400000, {1992, 3, 11, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    VirtualClock clock(c.start);
    clock.Advance(c.advance_ms);
    DateTime got = clock.Now();
    EXPECT_EQ(got, c.want) << got.year << "-" << got.month << "-" << got.day << " " << got.hour
                           << ":" << got.minute << ":" << got.second << "." << got.hundredths;
  }
}

TEST(VirtualClockTest, DelayAndInputWaitAdvanceAndNegativeTimesDoNot) {
  VirtualClock clock(DateTime{});
  VirtualInputWait wait(clock);
  clock.Delay(750);
  wait.WaitForInput(250);
  clock.Delay(-5);
  wait.WaitForInput(-1);
  clock.Advance(-100);
  EXPECT_EQ(clock.elapsed_ms(), 1000);
  EXPECT_EQ(clock.Now().second, 1);
}

TEST(ScriptedKeyboardTest, KeysComeInTimeOrderOnceTheClockReachesThem) {
  VirtualClock clock(DateTime{});
  ScriptedKeyboard keys(&clock);
  keys.PushAt(2000, "b");
  keys.PushAt(1000, "a");
  keys.Push("x");
  keys.PushExtended(59);
  keys.PushAt(2000, "c");
  std::string got;
  auto take = [&] {
    while (keys.KeyPressed()) got.push_back(static_cast<char>(keys.ReadKey()));
  };
  take();
  // The length is given because the string holds a zero: an extended key reads as 0 and then its
  // code, and 59 is ';'.
  EXPECT_EQ(got, std::string("x\0;", 3));
  // One millisecond short of the first timed key.
  clock.Advance(999);
  take();
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(keys.ReadKey(), 0);  // nothing available yet
  // 999 + 1001 is exactly 2000, so a key is there at its own time, and b comes before c because it
  // was pushed first.
  clock.Advance(1001);
  take();
  EXPECT_EQ(got, std::string("x\0;abc", 6));
  EXPECT_TRUE(keys.empty());
}

TEST(ScriptedKeyboardTest, WithoutAClockEveryKeyIsThereAtOnce) {
  ScriptedKeyboard keys;
  keys.PushAt(60000, "late");
  EXPECT_TRUE(keys.KeyPressed());
  EXPECT_EQ(keys.ReadKey(), 'l');
}

TEST(HostClockTest, ReadsLocalTimeAndDelaysTheWholeTime) {
  HostClock clock;
  time_t before = time(nullptr);
  DateTime now = clock.Now();
  tm local{};
  localtime_r(&before, &local);
  EXPECT_EQ(now.year, local.tm_year + 1900);
  EXPECT_EQ(now.month, local.tm_mon + 1);
  int secs = now.hour * 3600 + now.minute * 60 + now.second;
  int want = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // The system time is read just before the clock, so the second may turn in between.
  EXPECT_LE(std::abs(secs - want), 1);
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LE(now.hundredths, 99);
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  clock.Delay(120);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  // The nanosecond part may be negative: from 1.95 s to 2.07 s it is 1000 - 880 = 120 ms.
  double ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
  EXPECT_GE(ms, 120.0);
  EXPECT_LT(ms, 1000.0);
}

// Does nothing, but has to exist: an ignored signal would not interrupt the sleep, and the default
// action of SIGALRM ends the process.
void NoteAlarm(int) {}

TEST(HostClockTest, DelayGoesOnAfterASignal) {
  struct sigaction quiet {
  }, old{};
  quiet.sa_handler = NoteAlarm;  // no SA_RESTART: nanosleep returns EINTR
  ASSERT_EQ(sigaction(SIGALRM, &quiet, &old), 0);
  itimerval every_20ms{{0, 20000}, {0, 20000}}, off{};
  setitimer(ITIMER_REAL, &every_20ms, nullptr);
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  HostClock().Delay(150);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  // The timer stops before the old action returns, or a late alarm could end the process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  double ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
  EXPECT_GE(ms, 150.0);
}

}  // namespace
}  // namespace qx
