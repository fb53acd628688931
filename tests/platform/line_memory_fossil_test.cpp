// MemoryFossil: the in-memory caller's line used by the door tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/memory_fossil.h"

namespace qx {
namespace {

// Checks the in-memory line through its driver calls: bytes queued for the program come out of
// Receive, and Status tells whether one is due and whether carrier holds. The helper asks Status
// before each Receive, so it stops when nothing is due instead of collecting zero bytes. Times are
// plain values of a test clock, so no test sleeps.
std::string ReadAll(MemoryFossil& f) {
  std::string got;
  while (f.Status(0) & kFossilDataWaiting) got.push_back(static_cast<char>(f.Receive(0)));
  return got;
}

TEST(MemoryFossil, AnswersInitIdentAndLogsEveryCall) {
  MemoryFossil f;
  EXPECT_EQ(f.Init(0), kFossilSignature);
  EXPECT_STREQ(f.DriverIdent(0), "QUENDRIX memory line");
  f.Transmit(0, 'A');
  f.Transmit(0, 0xFE);
  f.Send("x");
  EXPECT_EQ(f.Status(0), kFossilDataWaiting | kFossilCarrier);
  EXPECT_EQ(f.Receive(0), 'x');
  EXPECT_EQ(f.Status(0), kFossilCarrier);
  f.Deinit(0);
  EXPECT_EQ(f.received(), "A\xFE");
  // One function number per driver call, in call order; Send is the caller's side and adds none.
  EXPECT_EQ(f.calls(), (std::vector<uint8_t>{0x04, 0x1B, 0x01, 0x01, 0x03, 0x02, 0x03, 0x05}));
}

TEST(MemoryFossil, TimedBytesAndCarrierFollowTheClock) {
  int64_t now = 0;
  MemoryFossil f([&] { return now; });
  // Queued later time first; the reads below still get them by due time.
  f.SendAt(200, "late");
  f.SendAt(100, "mid");
  f.Send("now");
  f.DropCarrierAt(300);
  EXPECT_EQ(ReadAll(f), "now");
  now = 150;
  EXPECT_EQ(ReadAll(f), "mid");
  now = 299;
  EXPECT_EQ(ReadAll(f), "late");
  EXPECT_TRUE(f.Status(0) & kFossilCarrier);
  now = 300;
  EXPECT_FALSE(f.Status(0) & kFossilCarrier);
  now = 0;  // once dropped, the schedule does not matter to later bytes
  f.Send("z");
  EXPECT_EQ(f.Status(0), kFossilDataWaiting);  // bytes already there stay readable
}

TEST(MemoryFossil, NoDriverAndLongIdent) {
  MemoryFossil f;
  f.RemoveDriver();
  f.set_ident(std::string(100, 'I'));
  EXPECT_NE(f.Init(0), kFossilSignature);
  EXPECT_EQ(std::string(f.DriverIdent(0)), std::string(100, 'I'));
  f.DropCarrier();
  EXPECT_EQ(f.Status(0), 0);
  EXPECT_EQ(f.Receive(0), 0);  // nothing due: no byte
}

}  // namespace
}  // namespace qx
