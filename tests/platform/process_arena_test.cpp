// The run-state arena: bump allocation, and Cut/Grow really releasing and
// re-mapping the pages at the same address.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gtest/gtest.h"
#include "platform/process/arena.h"

namespace qx {
namespace {

// True when the page at `p` is mapped in this process.
bool Mapped(const void* p) {
  unsigned char vec = 0;
  uintptr_t page = reinterpret_cast<uintptr_t>(p) & ~(static_cast<uintptr_t>(getpagesize()) - 1);
  return mincore(reinterpret_cast<void*>(page), 1, &vec) == 0 || errno != ENOMEM;
}

TEST(ArenaTest, AllocatesAlignedFromTheStartUntilFull) {
  Arena a(3 * 4096);
  ASSERT_EQ(a.capacity(), 3u * 4096);
  EXPECT_EQ(a.Allocate(3, 1), a.base());
  EXPECT_EQ(a.Allocate(8, 8), a.base() + 8);  // padded up to the alignment
  EXPECT_EQ(a.used(), 16u);
  EXPECT_EQ(a.Allocate(3 * 4096 - 16, 1), a.base() + 16);
  EXPECT_EQ(a.Allocate(1, 1), nullptr);
  EXPECT_EQ(a.used(), 3u * 4096);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.base()) % getpagesize(), 0u);
}

TEST(ArenaTest, CutReleasesEveryPageAndGrowBringsThemBackZeroed) {
  Arena a(5 * 4096);
  a.Allocate(100, 1);
  std::memset(a.base(), 0xA5, a.capacity());
  uint8_t* base = a.base();
  ASSERT_TRUE(a.Cut());
  EXPECT_FALSE(Mapped(base));
  EXPECT_FALSE(Mapped(base + a.capacity() - 1));
  EXPECT_FALSE(a.Cut());
  ASSERT_TRUE(a.Grow());
  EXPECT_EQ(a.base(), base);
  EXPECT_EQ(a.used(), 100u);
  for (size_t i = 0; i < a.capacity(); i += 511) ASSERT_EQ(base[i], 0) << i;
  EXPECT_FALSE(a.Grow());
}

TEST(ArenaTest, GrowFailsWhileSomethingElseHoldsPartOfTheAddressRange) {
  Arena a(4 * 4096);
  uint8_t* base = a.base();
  ASSERT_TRUE(a.Cut());
  void* squatter = mmap(base + 2 * 4096, 4096, PROT_READ,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(squatter, base + 2 * 4096);
  EXPECT_FALSE(a.Grow());
  EXPECT_TRUE(a.is_cut());
  munmap(squatter, 4096);
  EXPECT_TRUE(a.Grow());
  EXPECT_EQ(a.base(), base);
}

}  // namespace
}  // namespace qx
