// The FOSSIL start, the driver's identification, the shutdown and the lost
// carrier.
#include <string>
#include <vector>

#include "door_fixture.h"

namespace qx {
namespace {

// Follows a door's link to the FOSSIL driver from set-up to the end of the run, by comparing the
// driver calls, the local console, the exit code and the fake clock. Set-up calls 04h to
// initialise and, when a driver answers, 1Bh for its identification; shutdown calls 05h. The
// carrier tests depend on HaltOnCarrierLoss: while it is set, a lost carrier ends the run from
// inside the key wait, and once it is cleared the wait returns 0 instead.
const std::vector<uint8_t> kInitAndIdent = {0x04, 0x1B};
constexpr char kShutdownLines[] = "\r\n \xFE Uninitializing Fossil Driver ...Done.\r\n\r\n";

TEST_F(DoorTest, FossilStartGreetsWithTheDriversIdent) {
  tm.caller.set_ident("memory line 7");
  Setup();
  EXPECT_EQ(tm.caller.calls(), kInitAndIdent);
  EXPECT_EQ(Local(),
            " \xFE Initializing Fossil Communications ... \r\n"
            " \xFE Done: memory line 7\r\n\r\n");
  EXPECT_EQ(s.DriverIdent, "memory line 7");
  EXPECT_EQ(tm.clock.elapsed_ms(), 750);
  EXPECT_EQ(Sent(), "");
}

TEST_F(DoorTest, FossilStartWithoutADriverGoesOnAsIfOneWereThere) {
  tm.caller.RemoveDriver();
  Setup();
  // Without an answer to 04h the identification is not asked for. The 750 ms pause still takes
  // place and the door stays in remote mode, so later output goes to the caller.
  EXPECT_EQ(tm.caller.calls(), std::vector<uint8_t>{0x04});
  EXPECT_EQ(Local(), " \xFE Initializing Fossil Communications ... \r\n");
  EXPECT_EQ(tm.clock.elapsed_ms(), 750);
  EXPECT_FALSE(s.LocalMode);
  DoorWrite(d, "x", 0);
  EXPECT_EQ(Sent(), "x");
}

TEST_F(DoorTest, IdentKeepsItsFirst80Characters) {
  std::string ident;
  for (int i = 0; i < 100; ++i) ident.push_back(static_cast<char>('A' + i % 26));
  tm.caller.set_ident(ident);
  Setup();
  EXPECT_EQ(s.DriverIdent, ident.substr(0, 80));
}

TEST_F(DoorTest, PortNumberBecomesTheFossilPort) {
  // The FOSSIL counts ports from 0, so the number drops by one. 0 and below end at port 0 and
  // don't wrap around.
  const std::pair<int32_t, uint16_t> cases[] = {{1, 0}, {0, 0}, {2, 1}, {3, 2}, {-7, 0}};
  for (auto [port, fossil_port] : cases) {
    DoorSetup(d, port, 0, 0, 10, "A", "T", false, 0);
    EXPECT_EQ(s.FossilPort, fossil_port) << port;
  }
}

TEST_F(DoorTest, ShutdownDeinitialisesAndEndsWithZero) {
  Setup();
  Mark();
  int64_t before = tm.clock.elapsed_ms();
  // The shutdown halts the program and does not return; RunToEnd gives back the exit code.
  EXPECT_EQ(RunToEnd([&] { DoorShutdown(d); }), 0);
  EXPECT_EQ(NewLocal(), kShutdownLines);
  EXPECT_EQ(tm.caller.calls().back(), 0x05);
  EXPECT_EQ(tm.clock.elapsed_ms() - before, 1000);
  EXPECT_EQ(tm.console.TextAttr() & 0x0F, 3);
  EXPECT_EQ(NewSent(), "");
}

TEST_F(DoorTest, ShutdownRunsTheExitChain) {
  // Static because the exit procedure is a plain function pointer, so its lambda can't capture a
  // local variable.
  static bool ran = false;
  tm.chain.set_current(ExitProc{[](void*) { ran = true; }, nullptr});
  Setup(0);
  EXPECT_EQ(RunToEnd([&] { DoorShutdown(d); }), 0);
  EXPECT_TRUE(ran);
}

TEST_F(DoorTest, CarrierLostBeforeTheMainSequenceClearsTheHaltEndsTheRun) {
  Setup();
  tm.caller.DropCarrierAt(wait_start_ms + 5000);
  Mark();
  EXPECT_EQ(RunToEnd([&] { DoorWaitKey(d); }), 0);
  EXPECT_TRUE(s.HungUp);
  EXPECT_EQ(NewLocal(), kShutdownLines);
  // The carrier drops after 5000 ms, and the shutdown that follows takes another 1000.
  EXPECT_EQ(tm.clock.elapsed_ms(), wait_start_ms + 5000 + 1000);
}

TEST_F(DoorTest, CarrierLostLaterEndsTheWaitAndEveryLaterOne) {
  SetupOnLine();
  tm.caller.DropCarrierAt(wait_start_ms + 5000);
  EXPECT_EQ(DoorWaitKey(d), 0);
  EXPECT_TRUE(s.HungUp);
  EXPECT_EQ(tm.clock.elapsed_ms(), wait_start_ms + 5000);

  size_t calls = tm.caller.calls().size();
  // Once HungUp is set the wait returns before it asks the driver or lets the clock move, so a
  // loop around it can't hang.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DoorWaitKey(d), 0);
  EXPECT_EQ(tm.caller.calls().size(), calls);
  EXPECT_EQ(tm.clock.elapsed_ms(), wait_start_ms + 5000);
  EXPECT_TRUE(s.HungUp);
}

TEST_F(DoorTest, AByteStillWaitingAtTheHangUpIsReturned) {
  SetupOnLine();
  tm.caller.SendAt(wait_start_ms + 3000, "q");
  tm.caller.DropCarrierAt(wait_start_ms + 3000);
  // The byte and the loss fall on the same moment. The wait notes the hang-up and still hands over
  // the byte, and the next call returns 0.
  EXPECT_EQ(DoorWaitKey(d), 'q');
  EXPECT_TRUE(s.HungUp);
  EXPECT_EQ(DoorWaitKey(d), 0);
}

}  // namespace
}  // namespace qx
