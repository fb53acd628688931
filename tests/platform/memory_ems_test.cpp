// The expanded-memory managers, both held to the same LIM behaviour: the
// in-memory one for tests and the host's one over memory files.
#include <cstring>
#include <memory>
#include <vector>

#include "fakes/heap_ems.h"
#include "gtest/gtest.h"
#include "platform/posix/memory/memfd_ems.h"

namespace qx {
namespace {

template <typename T>
class EmsTest : public ::testing::Test {
 protected:
  std::unique_ptr<ExpandedMemory> Make(uint32_t kb) { return std::make_unique<T>(kb); }
};

using Managers = ::testing::Types<HeapEms, MemfdEms>;
TYPED_TEST_SUITE(EmsTest, Managers);

uint8_t* Phys(ExpandedMemory& e, int p) {
  return e.Frame() + p * kEmsPageSize;
}

TYPED_TEST(EmsTest, PresenceAndFrame) {
  EXPECT_FALSE(this->Make(0)->Present());
  auto e = this->Make(64);
  EXPECT_TRUE(e->Present());
  uint16_t seg = 0;
  EXPECT_EQ(e->PageFrame(&seg), 0);
  EXPECT_NE(seg, 0);
}

TYPED_TEST(EmsTest, AllocationStatusesFollowTheManagersRules) {
  auto e = this->Make(64);  // four pages
  uint16_t a = 0, b = 0, c = 0;
  EXPECT_EQ(e->Allocate(5, &a), kEmsNotEnoughPages);
  EXPECT_EQ(e->Allocate(0, &a), kEmsZeroPages);
  ASSERT_EQ(e->Allocate(3, &a), 0);
  EXPECT_EQ(e->Allocate(2, &b), kEmsNotEnoughFree);
  ASSERT_EQ(e->Allocate(1, &b), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(e->Free(a), 0);
  EXPECT_EQ(e->Free(a), kEmsInvalidHandle);
  EXPECT_EQ(e->Allocate(3, &c), 0);  // the freed pages are free again
}

TYPED_TEST(EmsTest, MapChecksHandlePageAndSlot) {
  auto e = this->Make(64);
  uint16_t h = 0;
  ASSERT_EQ(e->Allocate(2, &h), 0);
  EXPECT_EQ(e->Map(h, 0, 3), 0);
  EXPECT_EQ(e->Map(h, 2, 0), kEmsPageOutOfRange);
  EXPECT_EQ(e->Map(h, 0, 4), kEmsInvalidPhysical);
  EXPECT_EQ(e->Map(h + 7, 0, 0), kEmsInvalidHandle);
}

TYPED_TEST(EmsTest, BytesWrittenThroughTheFrameStayWithTheirLogicalPage) {
  auto e = this->Make(128);
  uint16_t h = 0, g = 0;
  ASSERT_EQ(e->Allocate(3, &h), 0);
  ASSERT_EQ(e->Allocate(1, &g), 0);
  for (uint16_t n = 0; n < 3; ++n) {
    ASSERT_EQ(e->Map(h, n, 0), 0);
    std::memset(Phys(*e, 0), 'a' + n, kEmsPageSize);
  }
  ASSERT_EQ(e->Map(g, 0, 0), 0);
  std::memset(Phys(*e, 0), 'z', kEmsPageSize);
  ASSERT_EQ(e->Map(h, 2, 1), 0);
  ASSERT_EQ(e->Map(h, 0, 2), 0);
  ASSERT_EQ(e->Map(h, 1, 3), 0);
  EXPECT_EQ(Phys(*e, 0)[kEmsPageSize - 1], 'z');
  EXPECT_EQ(Phys(*e, 1)[0], 'c');
  EXPECT_EQ(Phys(*e, 2)[100], 'a');
  EXPECT_EQ(Phys(*e, 3)[kEmsPageSize - 1], 'b');
}

TYPED_TEST(EmsTest, SavedPageMapComesBackOnce) {
  auto e = this->Make(64);
  uint16_t h = 0;
  ASSERT_EQ(e->Allocate(2, &h), 0);
  ASSERT_EQ(e->Map(h, 0, 0), 0);
  std::memset(Phys(*e, 0), 'x', kEmsPageSize);
  ASSERT_EQ(e->Map(h, 1, 0), 0);
  std::memset(Phys(*e, 0), 'y', kEmsPageSize);
  ASSERT_EQ(e->Map(h, 0, 0), 0);

  EXPECT_EQ(e->RestoreMap(h), kEmsNotSaved);
  ASSERT_EQ(e->SaveMap(h), 0);
  EXPECT_EQ(e->SaveMap(h), kEmsAlreadySaved);
  EXPECT_EQ(e->Free(h), kEmsSaveRestoreError);  // a handle with a saved map stays
  ASSERT_EQ(e->Map(h, 1, 0), 0);
  EXPECT_EQ(Phys(*e, 0)[0], 'y');
  ASSERT_EQ(e->RestoreMap(h), 0);
  EXPECT_EQ(Phys(*e, 0)[0], 'x');
  EXPECT_EQ(e->RestoreMap(h), kEmsNotSaved);
  EXPECT_EQ(e->Free(h), 0);
}

// A region move reaches the pages themselves: the frame shows what was
// moved in, what was written through the frame moves out, and the frame's
// mapping stays.  Moves past the handle's pages or above 1 MiB are refused.
TYPED_TEST(EmsTest, RegionMovesMeetTheFrameAndCheckTheirBounds) {
  auto e = this->Make(2048);
  uint16_t h = 0;
  ASSERT_EQ(e->Allocate(80, &h), 0);  // 1,310,720 bytes
  std::vector<uint8_t> image(kEmsMoveMax), back(kEmsMoveMax);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 14));
  ASSERT_EQ(e->Map(h, 2, 1), 0);
  ASSERT_EQ(e->MoveToHandle(h, 100, image.data(), kEmsMoveMax), 0);
  EXPECT_EQ(Phys(*e, 1)[0], image[2 * kEmsPageSize - 100]);
  Phys(*e, 1)[5] = 0xA5;
  image[2 * kEmsPageSize - 100 + 5] = 0xA5;
  ASSERT_EQ(e->MoveFromHandle(h, 100, back.data(), kEmsMoveMax), 0);
  EXPECT_EQ(back, image);
  EXPECT_EQ(Phys(*e, 1)[5], 0xA5);  // still page 2 in slot 1
  const uint32_t end = 80 * kEmsPageSize;
  EXPECT_EQ(e->MoveToHandle(h, end - 10, image.data(), 10), 0);
  EXPECT_EQ(e->MoveToHandle(h, end - 10, image.data(), 11), kEmsRegionPastHandle);
  EXPECT_EQ(e->MoveFromHandle(h, end, back.data(), 1), kEmsRegionPastHandle);
  EXPECT_EQ(e->MoveFromHandle(h, 0, back.data(), kEmsMoveMax + 1), kEmsRegionTooLong);
  EXPECT_EQ(e->MoveToHandle(h + 9, 0, image.data(), 1), kEmsInvalidHandle);
}

TEST(MemfdEmsTest, FrameIsTheHandlesMemoryItself) {
  // Two physical pages showing the same logical page are one memory.
  MemfdEms e(64);
  uint16_t h = 0;
  ASSERT_EQ(e.Allocate(1, &h), 0);
  ASSERT_EQ(e.Map(h, 0, 0), 0);
  ASSERT_EQ(e.Map(h, 0, 2), 0);
  Phys(e, 0)[7] = 0x5A;
  EXPECT_EQ(Phys(e, 2)[7], 0x5A);
  ASSERT_EQ(e.Free(h), 0);
  EXPECT_EQ(Phys(e, 2)[7], 0);  // a freed handle no longer shows through
}

TEST(HeapEmsTest, FailMapAfterLetsTheGivenNumberThrough) {
  HeapEms e(64);
  uint16_t h = 0;
  ASSERT_EQ(e.Allocate(2, &h), 0);
  e.FailMapAfter(2);
  EXPECT_EQ(e.Map(h, 0, 0), 0);
  EXPECT_EQ(e.Map(h, 1, 0), 0);
  EXPECT_NE(e.Map(h, 0, 0), 0);
  EXPECT_NE(e.Map(h, 0, 0), 0);
  e.FailMapAfter(-1);
  EXPECT_EQ(e.Map(h, 0, 0), 0);
}

}  // namespace
}  // namespace qx
