// The run-state arena: bump allocation, and Cut/Grow really releasing and
// re-mapping the pages at the same address.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gtest/gtest.h"
#include "platform/posix/memory/arena.h"

namespace qx {
namespace {

// True when the page at `p` is in memory (resident) in this process.
bool Resident(const void* p) {
  unsigned char vec = 0;
  uintptr_t page = reinterpret_cast<uintptr_t>(p) & ~(static_cast<uintptr_t>(getpagesize()) - 1);
  return mincore(reinterpret_cast<void*>(page), 1, &vec) == 0 && (vec & 1) != 0;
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
  EXPECT_TRUE(Resident(base));
  ASSERT_TRUE(a.Cut());
  EXPECT_FALSE(Resident(base));
  EXPECT_FALSE(Resident(base + a.capacity() - 1));
  EXPECT_FALSE(a.Cut());
  ASSERT_TRUE(a.Grow());
  EXPECT_EQ(a.base(), base);
  EXPECT_EQ(a.used(), 100u);
  for (size_t i = 0; i < a.capacity(); i += 511) ASSERT_EQ(base[i], 0) << i;
  EXPECT_FALSE(a.Grow());
}

// While the block is cut its addresses stay reserved: nothing mapped
// meanwhile (by a library, the allocator) can land there and keep the image
// from coming back.
TEST(ArenaTest, AddressesStayReservedWhileCut) {
  Arena a(4 * 4096);
  uint8_t* base = a.base();
  ASSERT_TRUE(a.Cut());
  void* squatter = mmap(base + 2 * 4096, 4096, PROT_READ,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  EXPECT_EQ(squatter, MAP_FAILED);
  for (int i = 0; i < 64; ++i) {
    void* p = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_TRUE(static_cast<uint8_t*>(p) + 4096 <= base ||
                static_cast<uint8_t*>(p) >= base + 4 * 4096);
    munmap(p, 4096);
  }
  EXPECT_TRUE(a.Grow());
  EXPECT_EQ(a.base(), base);
}

}  // namespace
}  // namespace qx
