// TtyKeyboard on a real pty: raw mode while it lives, keys typed on the
// master side come out decoded, nothing blocks, and the terminal settings
// are given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/posix/console/tty_keyboard.h"

namespace qx {
namespace {

double NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class TtyKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads keys until `count` have come or a second has passed.
  std::string Keys(TtyKeyboard& kb, size_t count) {
    std::string got;
    for (double end = NowMs() + 1000; got.size() < count && NowMs() < end;) {
      if (kb.KeyPressed()) {
        got.push_back(static_cast<char>(kb.ReadKey()));
      } else {
        usleep(1000);
      }
    }
    return got;
  }
  int master_ = -1, slave_ = -1;
  termios cooked_{};
};

TEST_F(TtyKeyboardTest, RawModeWhileAliveAndRestoredAfter) {
  {
    TtyKeyboard kb(slave_);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | INLCR | IGNCR | IXON), 0u);
    EXPECT_EQ(raw.c_oflag, cooked_.c_oflag);  // output processing as it was
    EXPECT_EQ(kb.WaitFd(), slave_);
    kb.Restore();
    termios after{};
    tcgetattr(slave_, &after);
    EXPECT_TRUE(SameTermios(after, cooked_));
    tcsetattr(slave_, TCSANOW, &raw);  // the destructor must not restore twice
  }
  termios after{};
  tcgetattr(slave_, &after);
  EXPECT_FALSE(SameTermios(after, cooked_));
  { TtyKeyboard kb(slave_); }
  tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag & ICANON, 0u);  // restores what it found: the raw set above
}

TEST_F(TtyKeyboardTest, TypedKeysArriveDecodedWithoutEchoOrSignals) {
  TtyKeyboard kb(slave_);
  double t0 = NowMs();
  EXPECT_FALSE(kb.KeyPressed());    // nothing there: no wait for a key
  EXPECT_LT(NowMs() - t0, 1000.0);  // room for a loaded machine
  Type("a\x03\rb\n\x7f\x1b[A\x1bOP\x1b[6~\xc3\xa9z");
  std::string want = std::string("a\x03\rb\r\b") + std::string("\0H\0;\0Q", 6) + "\x82z";
  EXPECT_EQ(Keys(kb, want.size()), want);
  EXPECT_FALSE(kb.KeyPressed());
  char echo[64];
  fcntl(master_, F_SETFL, O_NONBLOCK);
  EXPECT_LT(read(master_, echo, sizeof echo), 0);  // nothing echoed back
}

TEST_F(TtyKeyboardTest, LoneEscCountsWithinItsTimeout) {
  TtyKeyboard kb(slave_);
  Type("\x1b");
  usleep(5000);
  double t0 = NowMs();
  ASSERT_TRUE(kb.KeyPressed());
  EXPECT_LT(NowMs() - t0, KeyDecoder::kEscTimeoutMs + 1000.0);  // room for a loaded machine
  EXPECT_EQ(kb.ReadKey(), 0x1B);
  EXPECT_FALSE(kb.KeyPressed());
}

TEST_F(TtyKeyboardTest, HangUpOfTheTerminalEndsReadingQuietly) {
  TtyKeyboard kb(slave_);
  Type("q");
  EXPECT_EQ(Keys(kb, 1), "q");
  close(master_);  // the kernel drops unread input at a hang-up
  master_ = -1;
  EXPECT_FALSE(kb.KeyPressed());
  EXPECT_EQ(kb.WaitFd(), -1);  // no poll on a dead terminal
}

TEST(TtyKeyboardPipeTest, NonTerminalIsReadAsItIs) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    TtyKeyboard kb(fds[0]);
    ASSERT_EQ(write(fds[1], "x\x1b[B", 4), 4);
    std::string got;
    while (kb.KeyPressed()) got.push_back(static_cast<char>(kb.ReadKey()));
    EXPECT_EQ(got, std::string("x\0P", 3));
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace qx
