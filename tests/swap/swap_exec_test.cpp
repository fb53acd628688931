// Swap and execute: the image really leaves the arena (its pages are gone
// while the child runs) and comes back byte for byte through the EMS pages
// and through the swap file; the block sizes of each route; the child's
// path and tail limits; what happens when the image cannot go out, and the
// immediate ends when it cannot come back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "gtest/gtest.h"
#include "swap/swap.h"
#include "swap_rig.h"

namespace qx {
namespace {

// Fills the region behind the launcher's state with a pattern that differs
// in every byte position modulo 251; returns where the pattern starts.
size_t FillRegion(SwapRig& r, size_t bytes) {
  size_t from = sizeof(SwapState);
  for (size_t i = from; i < bytes; ++i) r.base()[i] = static_cast<uint8_t>(i % 251 + 1);
  return from;
}

::testing::AssertionResult RegionIntact(SwapRig& r, size_t from, size_t bytes) {
  for (size_t i = from; i < bytes; ++i) {
    if (r.base()[i] != static_cast<uint8_t>(i % 251 + 1)) {
      return ::testing::AssertionFailure() << "byte " << i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

struct Route {
  const char* name;
  bool ems;
  size_t bytes;
};

class RoundTripTest : public ::testing::TestWithParam<Route> {};

TEST_P(RoundTripTest, ImageLeavesWhileTheChildRunsAndComesBackWhole) {
  const Route& route = GetParam();
  MemfdEms real_ems(4096);
  SwapRig r(&real_ems);
  r.s.EmsAllowed = route.ems;
  size_t from = FillRegion(r, route.bytes);
  r.base()[route.bytes] = 0xEE;  // free heap above the heap top: not saved
  ASSERT_TRUE(PrepareSwap(r.l, r.End(route.bytes), "QUENDRIX.$$$"));
  ASSERT_EQ(r.s.EmsActive, route.ems);

  bool first_gone = false, last_gone = false;
  r.tm.child.behaviour = [&](const FakeChildRunner::Call&) {
    first_gone = !PageMapped(r.base());
    last_gone = !PageMapped(r.base() + route.bytes - 1);
    return 0;
  };
  EXPECT_EQ(SwapExec(r.l, "C:\\HSLINK\\HSLINK.EXE", "-P1"), 0);
  ASSERT_EQ(r.tm.child.calls.size(), 1u);
  EXPECT_TRUE(first_gone);
  EXPECT_TRUE(last_gone);
  EXPECT_TRUE(RegionIntact(r, from, route.bytes));
  EXPECT_EQ(r.s.SwapSize, static_cast<int32_t>(route.bytes));  // the state came back too
  EXPECT_EQ(r.base()[route.bytes], 0);
  // The room stays reserved: the file is still there, still open.
  EXPECT_EQ(PathExists(r.SwapFile()), !route.ems);
  EXPECT_EQ(real_ems.free_pages(), route.ems ? 256 - (route.bytes + 16383) / 16384 : 256);
}

INSTANTIATE_TEST_SUITE_P(Routes, RoundTripTest,
                         ::testing::Values(Route{"ems_odd", true, 3 * 16384 + 1},
                                           Route{"ems_short", true, 5000},
                                           Route{"file_odd", false, 2 * 32768 + 5},
                                           Route{"file_big", false, 700001}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SwapExecTest, FileRouteMovesThirtyTwoKilobyteBlocks) {
  using V = std::vector<uint32_t>;
  const struct {
    size_t bytes;
    V blocks;
  } cases[] = {{65536, V{32768, 32768}}, {65537, V{32768, 32768, 1}}, {100, V{100}}};
  for (const auto& c : cases) {
    SwapRig r;
    r.s.EmsAllowed = false;
    ASSERT_TRUE(PrepareSwap(r.l, r.End(c.bytes), "QUENDRIX.$$$"));
    ASSERT_EQ(SwapExec(r.l, "C:\\X.EXE", ""), 0);
    EXPECT_EQ(r.probe.writes, c.blocks) << c.bytes;
    EXPECT_EQ(r.probe.reads, c.blocks) << c.bytes;
    EXPECT_EQ(std::filesystem::file_size(r.SwapFile()), c.bytes);
  }
}

TEST(SwapExecTest, AnotherCallWritesTheImageAgainFromTheStart) {
  SwapRig r;
  r.s.EmsAllowed = false;
  size_t from = FillRegion(r, 40000);
  ASSERT_TRUE(PrepareSwap(r.l, r.End(40000), "QUENDRIX.$$$"));
  EXPECT_EQ(SwapExec(r.l, "C:\\X.EXE", ""), 0);
  EXPECT_EQ(SwapExec(r.l, "C:\\X.EXE", ""), 0);
  EXPECT_EQ(std::filesystem::file_size(r.SwapFile()), 40000u);
  EXPECT_TRUE(RegionIntact(r, from, 40000));
  EXPECT_EQ(r.tm.child.calls.size(), 2u);
}

// The tail is cut to DOS's 126 characters; the path, a host path, never.
TEST(SwapExecTest, ChildGetsTheWholePathAndTheTailCutToWhatDosTakes) {
  const struct {
    size_t path, tail;
    size_t want_path, want_tail;
  } cases[] = {{63, 126, 63, 126}, {64, 127, 64, 126}, {200, 255, 200, 126}, {10, 0, 10, 0}};
  for (const auto& c : cases) {
    SwapRig r;
    ASSERT_TRUE(PrepareSwap(r.l, r.End(1000), "QUENDRIX.$$$"));
    ShortString path("C:\\" + std::string(c.path - 3, 'P'));
    ShortString tail(std::string(c.tail, 't'));
    ASSERT_EQ(SwapExec(r.l, path, tail), 0);
    ASSERT_EQ(r.tm.child.calls.size(), 1u);
    EXPECT_EQ(r.tm.child.calls[0].path, path.str().substr(0, c.want_path));
    EXPECT_EQ(r.tm.child.calls[0].tail, tail.str().substr(0, c.want_tail));
  }
}

TEST(SwapExecTest, LoadErrorIsReturnedWithTheImageBack) {
  SwapRig r;
  size_t from = FillRegion(r, 20000);
  ASSERT_TRUE(PrepareSwap(r.l, r.End(20000), "QUENDRIX.$$$"));
  r.tm.child.exec_error = kDosInvalidFormat;
  EXPECT_EQ(SwapExec(r.l, "C:\\X.EXE", ""), kDosInvalidFormat);
  EXPECT_TRUE(RegionIntact(r, from, 20000));
}

TEST(SwapExecTest, ImageThatCannotGoOutStaysAndNothingRuns) {
  enum Case { kNotPrepared, kEmsMapFails, kShortWrite, kSeekFails };
  for (Case c : {kNotPrepared, kEmsMapFails, kShortWrite, kSeekFails}) {
    SwapRig r;
    size_t from = FillRegion(r, 70000);
    r.s.EmsAllowed = c == kEmsMapFails;
    if (c != kNotPrepared) {
      ASSERT_TRUE(PrepareSwap(r.l, r.End(70000), "QUENDRIX.$$$"));
    }
    if (c == kEmsMapFails) r.tm.ems.FailMapAfter(2);
    r.probe.short_write_at = c == kShortWrite ? 1 : -1;
    r.probe.fail_seek = c == kSeekFails;
    EXPECT_EQ(SwapExec(r.l, "C:\\X.EXE", ""), 1) << c;
    EXPECT_TRUE(r.tm.child.calls.empty()) << c;
    EXPECT_FALSE(r.tm.memory.is_cut()) << c;
    EXPECT_TRUE(RegionIntact(r, from, 70000)) << c;
  }
}

TEST(SwapExecTest, ChildNotStartedWhenTheBlockCannotBeCut) {
  SwapRig r(nullptr, /*uncuttable=*/true);
  size_t from = FillRegion(r, 1000);
  ASSERT_TRUE(PrepareSwap(r.l, r.End(1000), "QUENDRIX.$$$"));
  bool left = true;
  EXPECT_EQ(SwapExecChild(r.l, "C:\\X.EXE", "", &left), 1);
  EXPECT_FALSE(left);
  EXPECT_TRUE(r.tm.child.calls.empty());
  EXPECT_TRUE(RegionIntact(r, from, 1000));
}

// After the child nothing can go back to the caller: the run ends at once,
// without the exit chain, so the room stays taken.
TEST(SwapExecTest, ImageThatCannotComeBackEndsTheRunAtOnce) {
  enum Case { kGrowFails, kFileShort, kEmsMapFails };
  const struct {
    Case c;
    int code;
  } cases[] = {{kGrowFails, 255}, {kFileShort, 254}, {kEmsMapFails, 253}};
  for (const auto& k : cases) {
    SwapRig r;
    bool chain_ran = false;
    r.tm.chain.set_current(ExitProc{[](void* p) { *static_cast<bool*>(p) = true; }, &chain_ran});
    r.s.EmsAllowed = k.c == kEmsMapFails;
    ASSERT_TRUE(PrepareSwap(r.l, r.End(50000), "QUENDRIX.$$$"));
    r.tm.child.behaviour = [&](const FakeChildRunner::Call&) {
      // A child that leaves the system without memory for the block.
      if (k.c == kGrowFails) r.memory.grow_ok = false;
      if (k.c == kFileShort) std::filesystem::resize_file(r.SwapFile(), 40000);
      if (k.c == kEmsMapFails) r.tm.ems.FailMapAfter(1);
      return 0;
    };
    EXPECT_EQ(RunToEnd([&] { SwapExec(r.l, "C:\\X.EXE", ""); }), k.code);
    EXPECT_FALSE(chain_ran);
    if (k.c != kGrowFails) {
      // The room was not given back.
      EXPECT_EQ(PathExists(r.SwapFile()), k.c == kFileShort);
      if (k.c == kEmsMapFails) {
        EXPECT_LT(r.tm.ems.free_pages(), 256);
      }
    }
  }
}

}  // namespace
}  // namespace qx
