// Swap space set-up: measuring the region, the EMS route with its page
// count and fall-backs, the disk route's free-space test on the right
// drive, and the exit handler giving the room back.
#include "gtest/gtest.h"
#include "swap/swap.h"
#include "swap_rig.h"

namespace qx {
namespace {

// Apart from the plain size arithmetic, the tests here build a SwapRig, call PrepareSwap with an
// end address and a file name, and read the outcome in three places: the flags and sizes in
// SwapState, the free page count of the test EMS, and the host directory that holds the swap file.
// Clearing EmsAllowed, hiding the device or passing in an ExpandedMemory that fails has to happen
// before that call, since it picks the route. The last two tests add the exit procedure and end
// the run through Halt.
constexpr uint16_t kAllPages = 4096 / 16;  // the test machine's EMS

TEST(SwapSetupTest, RegionSizeIsEndMinusStart) {
  uint8_t buf[8] = {};
  EXPECT_EQ(SwapRegionSize(buf + 8, buf), 8);
  EXPECT_EQ(SwapRegionSize(buf, buf), 0);
  EXPECT_EQ(SwapRegionSize(buf, buf + 3), -3);
}

TEST(SwapSetupTest, NothingIsReservedForAnEmptyOrNegativeRegion) {
  SwapRig r;
  EXPECT_FALSE(PrepareSwap(r.l, r.base(), "QUENDRIX.$$$"));
  // The end lies 16 bytes below the start, so the size comes out as -16 and has to be refused just
  // like zero.
  EXPECT_FALSE(PrepareSwap(r.l, r.base() - 16, "QUENDRIX.$$$"));
  EXPECT_FALSE(r.s.EmsActive || r.s.SwapFileActive);
  EXPECT_FALSE(PathExists(r.SwapFile()));
}

TEST(SwapSetupTest, EmsTakesTheRegionRoundedUpToWholePages) {
  // The sizes sit on both sides of the 16384-byte page edge: 65536 fills four pages exactly, and
  // one byte more takes a fifth, which leaves 251 of the 256 pages free.
  const struct {
    size_t bytes;
    uint16_t pages;
  } cases[] = {{1, 1}, {16383, 1}, {16384, 1}, {16385, 2}, {65536, 4}, {65537, 5}};
  for (const auto& c : cases) {
    // A fresh rig per case is needed because a set-up that is still active makes the next one
    // fail.
    SwapRig r;
    ASSERT_TRUE(PrepareSwap(r.l, r.End(c.bytes), "QUENDRIX.$$$")) << c.bytes;
    EXPECT_TRUE(r.s.EmsActive);
    EXPECT_FALSE(r.s.SwapFileActive);
    EXPECT_EQ(r.s.SwapSize, static_cast<int32_t>(c.bytes));
    EXPECT_EQ(r.tm.ems.free_pages(), kAllPages - c.pages) << c.bytes;
    EXPECT_NE(r.s.EmsFrameSeg, 0);
    EXPECT_FALSE(PathExists(r.SwapFile()));
  }
}

TEST(SwapSetupTest, EmsThatCannotBeUsedLeavesTheDiskRoute) {
  enum Case { kNotAllowed, kNoDevice, kTooLittle, kNoFrame };
  for (Case c : {kNotAllowed, kNoDevice, kTooLittle, kNoFrame}) {
    // HeapEms counts in kilobytes, and 20000 bytes need two pages, so this one is a page short.
    // The three memories are declared before the rig, which keeps a reference to one of them and
    // so must be destroyed first.
    HeapEms small(16);  // one page
    HeapEms big(4096);
    NoFrameEms no_frame(big);
    ExpandedMemory* ems = nullptr;
    if (c == kTooLittle) ems = &small;
    if (c == kNoFrame) ems = &no_frame;
    // With a null pointer the rig uses its own EMS, so the first two cases fail on a memory that
    // has enough pages.
    SwapRig r(ems);
    r.s.EmsAllowed = c != kNotAllowed;
    r.probe.hide_ems_device = c == kNoDevice;
    ASSERT_TRUE(PrepareSwap(r.l, r.End(20000), "QUENDRIX.$$$")) << c;
    EXPECT_FALSE(r.s.EmsActive) << c;
    EXPECT_TRUE(r.s.SwapFileActive) << c;
    EXPECT_TRUE(PathExists(r.SwapFile())) << c;
    EXPECT_EQ(r.tm.ems.free_pages(), kAllPages) << c;
    EXPECT_EQ(small.free_pages(), 1) << c;
    EXPECT_EQ(big.free_pages(), kAllPages) << c;  // pages given back after the frame failed
    if (c == kTooLittle) {
      EXPECT_EQ(r.s.EmsHandle, 0xFFFF);
    }
  }
}

TEST(SwapSetupTest, DiskRouteNeedsMoreFreeBytesThanTheRegion) {
  // The comparison is strict: 50000 free bytes for a region of 50000 are refused and 50001 pass. A
  // negative answer counts as no room too.
  const struct {
    int64_t free;
    bool ok;
  } cases[] = {{-1, false}, {0, false}, {50000, false}, {50001, true}};
  for (const auto& c : cases) {
    SwapRig r;
    r.s.EmsAllowed = false;
    r.probe.free_bytes = c.free;
    EXPECT_EQ(PrepareSwap(r.l, r.End(50000), "QUENDRIX.$$$"), c.ok) << c.free;
    EXPECT_EQ(r.s.SwapFileActive, c.ok);
    EXPECT_EQ(PathExists(r.SwapFile()), c.ok) << "created only after the test passed";
  }
}

TEST(SwapSetupTest, FreeSpaceIsAskedOfTheDriveTheNameGives) {
  // Drives count from 1 for A, which is the upper-cased letter less 0x40: "D" gives 4. The same
  // sum on "1" (0x31) wraps in a byte to 0xF1.
  const struct {
    const char* name;
    uint8_t drive;
  } cases[] = {
      {"d:SWAP.$$$", 4},                   // a drive letter, upper-cased
      {"C:SWAP.$$$", 3}, {"SWAP.$$$", 3},  // the current drive (C)
      {"AB:SWAP", 3},                      // a colon elsewhere: the current drive
      {"1:SWAP", 0xF1},                    // no letter: a drive number DOS rejects
  };
  for (const auto& c : cases) {
    SwapRig r;
    r.s.EmsAllowed = false;
    // The result is left unread, since only the question put to DOS matters here.
    PrepareSwap(r.l, r.End(100), c.name);
    ASSERT_EQ(r.probe.free_asked.size(), 1u) << c.name;
    EXPECT_EQ(r.probe.free_asked[0], c.drive) << c.name;
  }
}

TEST(SwapSetupTest, FileRouteCreatesTheNamedFileHiddenAndSystem) {
  SwapRig r;
  r.s.EmsAllowed = false;
  ASSERT_TRUE(PrepareSwap(r.l, r.End(100), "QUENDRIX.$$$"));
  // The stored name carries a closing NUL for DOS, so it is 13 characters long. The explicit
  // length keeps that NUL, which a plain literal would lose.
  EXPECT_EQ(r.s.SwapFileName, ShortString(std::string_view("QUENDRIX.$$$\0", 13)));
  uint8_t attr = 0;
  ASSERT_EQ(r.tm.dos.GetAttr("QUENDRIX.$$$", &attr), kDosOk);
  EXPECT_EQ(attr & (kAttrHidden | kAttrSystem), kAttrHidden | kAttrSystem);
}

TEST(SwapSetupTest, NoDiskRouteWithoutAUsableName) {
  // Both names must be turned down before DOS is asked for free space, hence the empty free_asked.
  for (std::string name : {std::string(), std::string(80, 'A')}) {
    SwapRig r;
    r.s.EmsAllowed = false;
    EXPECT_FALSE(PrepareSwap(r.l, r.End(100), name)) << name.size();
    EXPECT_FALSE(r.s.SwapFileActive);
    EXPECT_TRUE(r.probe.free_asked.empty());
  }
}

TEST(SwapSetupTest, ASecondSetUpIsRefusedAndKeepsTheFirst) {
  for (bool ems : {true, false}) {
    SwapRig r;
    r.s.EmsAllowed = ems;
    ASSERT_TRUE(PrepareSwap(r.l, r.End(30000), "QUENDRIX.$$$"));
    // This is a copy, not a reference, so that it keeps the first set-up's values whatever the
    // second call does to the live state.
    SwapState before = r.s;
    // The second call differs in size and name so that an overwrite would show: it would need six
    // pages where the first holds two.
    EXPECT_FALSE(PrepareSwap(r.l, r.End(90000), "OTHER.$$$"));
    EXPECT_EQ(r.s.SwapSize, before.SwapSize);
    EXPECT_EQ(r.s.EmsActive, before.EmsActive);
    EXPECT_EQ(r.s.SwapFileActive, before.SwapFileActive);
    EXPECT_EQ(r.tm.ems.free_pages(), ems ? kAllPages - 2 : kAllPages);
    EXPECT_FALSE(PathExists(r.tm.dir.Sub("OTHER.$$$")));
  }
}

void Earlier(void* ran) {
  *static_cast<int*>(ran) += 1;
}

TEST(SwapSetupTest, EndOfRunGivesTheRoomBackBeforeTheEarlierExitProcedures) {
  for (bool ems : {true, false}) {
    SwapRig r;
    int earlier_ran = 0;
    // This procedure has to be in the chain before SwapInstallExitProc puts the launcher's on top.
    // A count of 1 afterwards shows that the launcher's procedure passed control on to it.
    r.tm.chain.set_current(ExitProc{Earlier, &earlier_ran});
    SwapInstallExitProc(r.l);
    r.s.EmsAllowed = ems;
    ASSERT_TRUE(PrepareSwap(r.l, r.End(40000), "QUENDRIX.$$$"));
    // The exit code must come through the clean-up unchanged, so a value other than 0 is used.
    EXPECT_EQ(RunToEnd([&] { Halt(r.tm.chain, 7); }), 7);
    EXPECT_EQ(earlier_ran, 1);
    EXPECT_FALSE(r.s.EmsActive || r.s.SwapFileActive);
    EXPECT_EQ(r.tm.ems.free_pages(), kAllPages);
    EXPECT_FALSE(PathExists(r.SwapFile())) << "hidden and system, yet deleted";
  }
}

TEST(SwapSetupTest, EndOfRunWithNothingReservedDoesNothing) {
  SwapRig r;
  SwapInstallExitProc(r.l);
  EXPECT_EQ(RunToEnd([&] { Halt(r.tm.chain, 0); }), 0);
  EXPECT_FALSE(r.tm.chain.current());
}

}  // namespace
}  // namespace qx
