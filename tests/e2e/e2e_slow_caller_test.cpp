// The built door with a caller whose line carries 2400 bps (240 bytes a
// second, read in tenths of a second) while a large upload is moved: the
// move's progress piles up ahead of the next prompts.  The door's writes
// wait while the caller is behind, and a prompt's three minutes without a
// key count from when it reached the caller, so every upload is entered
// with the description the caller typed.
//
// The large file has QX_SLOW_CALLER_MB MiB (2 unless set: a few seconds of
// progress).  scripts/harden-e2e slow runs it with 85, whose 50 KB of
// progress take the caller longer than the inactivity limit.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/e2e_hostile_kit.h"

namespace qx::e2e {
namespace {

using namespace hostile;  // NOLINT: the shared test kit

constexpr int kBytesPerTenth = 24;

size_t LargeFileBytes() {
  const char* v = std::getenv("QX_SLOW_CALLER_MB");
  int mb = v ? std::atoi(v) : 0;
  return (mb > 0 ? static_cast<size_t>(mb) : 2) << 20;
}

// Writes all of bytes to a descriptor that may be non-blocking; false when
// it is gone.
bool WriteAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// What a read gives: bytes, none yet (0) or the end (-1).
ssize_t ReadSome(int fd, char* buf, size_t n) {
  ssize_t r = ::read(fd, buf, n);
  if (r < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  return r > 0 ? r : -1;
}

// Carries the door's bytes to the caller at 2400 bps, and the caller's to
// the door at once.
class SlowLine {
 public:
  SlowLine(int door_side, int caller_side) : door_(door_side), caller_(caller_side) {
    thread_ = std::thread([this] { Run(); });
  }
  ~SlowLine() {
    stop_ = true;
    thread_.join();
    ::close(door_);
    ::close(caller_);
  }

 private:
  void Run() {
    int64_t next = MonoMs();
    while (!stop_) {
      int64_t wait = next - MonoMs();
      bool due = wait <= 0;
      pollfd p[2] = {{caller_, POLLIN, 0}, {door_, static_cast<short>(due ? POLLIN : 0), 0}};
      ::poll(p, 2, due ? 100 : static_cast<int>(wait));
      char buf[4096];
      if (p[0].revents & (POLLIN | POLLHUP)) {
        ssize_t n = ReadSome(caller_, buf, sizeof buf);
        if (n < 0 || !WriteAll(door_, buf, static_cast<size_t>(n))) break;
      }
      if (due && (p[1].revents & (POLLIN | POLLHUP))) {
        ssize_t n = ReadSome(door_, buf, kBytesPerTenth);
        if (n < 0 || !WriteAll(caller_, buf, static_cast<size_t>(n))) break;
        next += 100;
      } else if (due) {
        next = MonoMs();  // the caller waits for nothing while the line is idle
      }
    }
    ::shutdown(caller_, SHUT_RDWR);
  }

  int door_, caller_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SlowCaller, EveryUploadIsEnteredBehindALargeMove) {
  BecomeSubreaper();
  Bed bed("slow-caller");
  const Bbs& bbs = bed.bbs();
  ASSERT_TRUE(WriteFile(bbs.receive() + "/BIG.ZIP", std::string(LargeFileBytes(), 'z')));
  ASSERT_TRUE(WriteFile(bbs.receive() + "/SMALL.TXT", RandomBytes(3000, 9)));
  ASSERT_TRUE(bed.Start());
  int pair[2];
  ASSERT_TRUE(SocketPair(pair));
  // The test bed's caller end is carried slowly to a caller of our own.
  SlowLine line(::dup(bed.caller().fd()), pair[0]);
  Caller caller(pair[1]);
  caller.Watch(&bed.door());
  Dialogue talk(caller, false);
  talk.describe = [](const std::string& file) { return Reply{"typed for " + file, {}}; };
  ASSERT_TRUE(talk.Run(20 * kWaitMs)) << bed.Diagnostics();
  EXPECT_EQ(bed.Finish(), 0) << bed.Diagnostics();
  EXPECT_EQ(talk.files().size(), 2u);

  nlohmann::json area = Inspect(bbs, 0);
  ASSERT_GE(area["entries"].size(), 2u);
  EXPECT_EQ(area["entries"][0]["FileName"], "SMALL   .TXT");
  EXPECT_EQ(area["entries"][0]["Description"], "typed for SMALL.TXT");
  EXPECT_EQ(area["entries"][1]["FileName"], "BIG     .ZIP");
  EXPECT_EQ(area["entries"][1]["Description"], "typed for BIG.ZIP");
  EXPECT_EQ(Problems(bbs), std::vector<std::string>{});
}

}  // namespace
}  // namespace qx::e2e
