// The transfer launch: the transfer program's command tail, the swapped run
// with its message, the ordinary run when no swap room can be had, a
// missing program, and a program that cannot be started.
#include "mainseq/launch_transfer.h"

#include "fakes/probes.h"
#include "fakes/test_machine.h"
#include "gtest/gtest.h"

namespace qx {
namespace {

struct LaunchRig {
  explicit LaunchRig(size_t heap_top = 123456) : m(tm.machine()), rs(*CreateRunState(tm.memory)) {
    tm.memory.Allocate(heap_top - tm.memory.used(), 1);
    rs.Status.TempPath = "C:\\TEMP\\";
    rs.Args.PortText = "1";
    WriteProgram(tm.dir.Sub("HSLINK/HSLINK.EXE"), "stand-in");
  }
  bool Said(const std::string& text) const {
    return tm.console.transcript().find(text) != std::string::npos;
  }

  TestMachine tm;
  Machine m;
  RunState& rs;
};

TEST(LaunchTransferTest, TailCarriesReceiveDirPortAndTheFurtherOptions) {
  const struct {
    const char* port;
    const char* extra;
    const char* tail;
  } cases[] = {
      {"1", "", "-UC:\\TEMP\\2\\ -P1 "},
      {"2", " -A -B", "-UC:\\TEMP\\2\\ -P2  -A -B"},
  };
  for (const auto& c : cases) {
    LaunchRig r;
    r.rs.Args.PortText = c.port;
    r.rs.Args.Baud = 38400;  // the speed never reaches the transfer program
    r.rs.Args.ExtraOptions = c.extra;
    EXPECT_EQ(TransferTail(r.rs), c.tail);
    ASSERT_TRUE(LaunchTransfer(r.m, r.rs, "C:\\HSLINK\\HSLINK.EXE"));
    ASSERT_EQ(r.tm.child.calls.size(), 1u);
    EXPECT_EQ(r.tm.child.calls[0].tail, c.tail);
  }
}

TEST(LaunchTransferTest, SwappedRunShowsTheImageSizeAndKeepsTheRunState) {
  LaunchRig r;
  r.rs.Args.ExtraOptions = ShortString(" " + std::string(200, 'o'));
  bool state_gone = false;
  r.tm.child.behaviour = [&](const FakeChildRunner::Call&) {
    state_gone = !PageMapped(&r.rs);
    return 3;
  };
  ASSERT_TRUE(LaunchTransfer(r.m, r.rs, "C:\\HSLINK\\HSLINK.EXE"));
  EXPECT_TRUE(r.Said("Swapped 123,456 bytes out of memory."));
  EXPECT_TRUE(state_gone);
  EXPECT_EQ(r.rs.Status.TempPath, "C:\\TEMP\\");  // back after the child
  ASSERT_EQ(r.tm.child.calls.size(), 1u);
  EXPECT_EQ(r.tm.child.calls[0].tail.size(), 126u);
  EXPECT_EQ(r.tm.child.LastExitCode(), 3);
  EXPECT_TRUE(r.rs.Swap.EmsActive);  // held until the end of the run
}

TEST(LaunchTransferTest, WithoutSwapRoomTheChildRunsInFullMemory) {
  LaunchRig r;
  ProbeDos dos(r.tm.dos);
  dos.hide_ems_device = true;
  dos.free_bytes = 1000;  // far less than the image
  Machine m = r.tm.machine(dos);
  ShortString path("C:\\HSLINK\\HSLINK.EXE");
  bool state_there = false;
  r.tm.child.behaviour = [&](const FakeChildRunner::Call&) {
    state_there = PageMapped(&r.rs);
    return 0;
  };
  ASSERT_TRUE(LaunchTransfer(m, r.rs, path));
  EXPECT_TRUE(r.Said("Unable to allocate swap space, executing normally."));
  EXPECT_FALSE(r.Said("Swapped "));
  EXPECT_TRUE(state_there);
  ASSERT_EQ(r.tm.child.calls.size(), 1u);
  EXPECT_FALSE(PathExists(r.tm.dir.Sub("QUENDRIX.$$$")));
}

// Host paths are longer than DOS's 63 (swapped) or 79 (ordinary) characters:
// neither route cuts them.
TEST(LaunchTransferTest, BothRoutesPassTheWholeProgramPath) {
  for (bool swapped : {true, false}) {
    LaunchRig r;
    ProbeDos dos(r.tm.dos);
    if (!swapped) {
      dos.hide_ems_device = true;
      dos.free_bytes = 1000;
    }
    Machine m = r.tm.machine(dos);
    const std::string dir(120, 'D');
    ShortString path("C:\\HSLINK\\" + dir + "\\HSLINK.EXE");
    WriteProgram(r.tm.dir.Sub("HSLINK/" + dir + "/HSLINK.EXE"), "stand-in");
    ASSERT_TRUE(LaunchTransfer(m, r.rs, path));
    EXPECT_EQ(r.Said("Swapped "), swapped);
    ASSERT_EQ(r.tm.child.calls.size(), 1u);
    EXPECT_EQ(r.tm.child.calls[0].path, path.str());
  }
}

TEST(LaunchTransferTest, MissingProgramIsReportedToTheCallerAndNothingElseHappens) {
  LaunchRig r;
  EXPECT_FALSE(LaunchTransfer(r.m, r.rs, "C:\\NOWHERE\\HSLINK.EXE"));
  EXPECT_TRUE(r.tm.child.calls.empty());
  EXPECT_EQ(r.tm.console.transcript(), "");
  EXPECT_FALSE(r.rs.Swap.EmsActive || r.rs.Swap.SwapFileActive);
}

TEST(LaunchTransferTest, ProgramThatCannotStartIsNamedWithDosError) {
  LaunchRig r;
  r.tm.child.exec_error = kDosAccessDenied;
  EXPECT_TRUE(LaunchTransfer(r.m, r.rs, "C:\\HSLINK\\HSLINK.EXE"));
  EXPECT_TRUE(r.Said("Unable to run C:\\HSLINK\\HSLINK.EXE: DOS error 5."));
  EXPECT_EQ(r.tm.child.calls.size(), 1u);  // tried once, not again unswapped
  EXPECT_EQ(r.tm.child.LastExitCode(), 0);
}

TEST(LaunchTransferTest, ImageThatCannotLeaveStillRunsTheChildOnce) {
  LaunchRig r;
  r.tm.ems.FailMapAfter(0);  // the copy-out cannot reach the EMS pages
  ASSERT_TRUE(LaunchTransfer(r.m, r.rs, "C:\\HSLINK\\HSLINK.EXE"));
  EXPECT_TRUE(r.Said("Swapped 123,456 bytes out of memory."));
  EXPECT_EQ(r.tm.child.calls.size(), 1u);
  EXPECT_FALSE(r.tm.memory.is_cut());
}

}  // namespace
}  // namespace qx
