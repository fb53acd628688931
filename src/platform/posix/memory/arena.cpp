// Arena over mmap; see arena.h.
#include "platform/posix/memory/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace qx {

namespace {

size_t PageSize() {
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

Arena::Arena(size_t capacity) {
  size_t page = PageSize();
  capacity_ = (capacity + page - 1) / page * page;
  if (capacity_ == 0) capacity_ = page;
  void* p = mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Without its arena the program has no state at all: nothing can go on.
  if (p == MAP_FAILED) std::abort();
  base_ = static_cast<uint8_t*>(p);
  PreferLargePages();
}

// The image comes back in one sweep over fresh pages: in large pages (where
// the system offers them) that is one fault and one clearing per 2 MiB
// instead of per 4 KiB, and the cut gives them back as fast.  The pages are
// not made in advance: the copy-in makes them as it writes.
void Arena::PreferLargePages() {
#ifdef MADV_HUGEPAGE
  madvise(base_, capacity_, MADV_HUGEPAGE);
#endif
}

Arena::~Arena() {
  munmap(base_, capacity_);
}

void* Arena::Allocate(size_t size, size_t align) {
  if (cut_) return nullptr;
  if (align == 0) align = 1;
  size_t start = (used_ + align - 1) / align * align;
  if (start < used_ || start > capacity_ || size > capacity_ - start) return nullptr;
  used_ = start + size;
  return base_ + start;
}

// The pages go back to the system, but the addresses stay reserved (an
// inaccessible mapping in their place): otherwise any mapping made while the
// child runs (a library's, an allocator's) could land in the range, and the
// image could never come back.
bool Arena::Cut() {
  if (cut_) return false;
  void* p = mmap(base_, capacity_, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  cut_ = true;
  return true;
}

bool Arena::Grow() {
  if (!cut_) return false;
  void* p = mmap(base_, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0);
  if (p == MAP_FAILED) return false;
  cut_ = false;
  PreferLargePages();
  return true;
}

}  // namespace qx
