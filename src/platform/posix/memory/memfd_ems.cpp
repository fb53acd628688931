// Expanded memory over memory files; see memfd_ems.h.
#include "platform/posix/memory/memfd_ems.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace qx {

namespace {
constexpr size_t kFrameBytes = kEmsPhysicalPages * kEmsPageSize;
}

MemfdEms::MemfdEms(uint32_t kb) : book_(kb) {
  void* p = mmap(nullptr, kFrameBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();  // no address space for 64 KiB: nothing can run
  frame_ = static_cast<uint8_t*>(p);
}

MemfdEms::~MemfdEms() {
  munmap(frame_, kFrameBytes);
  for (int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

uint8_t MemfdEms::PageFrame(uint16_t* segment) {
  if (!Present()) return kEmsInternalError;
  *segment = kEmsFrameSegment;
  return 0;
}

uint8_t MemfdEms::Allocate(uint16_t pages, uint16_t* handle) {
  uint16_t h = 0;
  uint8_t st = book_.Allocate(pages, &h);
  if (st != 0) return st;
  int fd = memfd_create("quendrix-ems", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(pages) * kEmsPageSize) != 0) {
    if (fd >= 0) close(fd);
    book_.Free(h);
    return kEmsInternalError;
  }
  if (fds_.size() <= h) fds_.resize(h + 1, -1);
  fds_[h] = fd;
  *handle = h;
  return 0;
}

bool MemfdEms::Show(uint8_t physical, EmsSlot slot) {
  void* at = frame_ + physical * kEmsPageSize;
  void* p;
  if (slot.handle != 0 && slot.logical != kEmsUnmap) {
    p = mmap(at, kEmsPageSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE,
             fds_[slot.handle], static_cast<off_t>(slot.logical) * kEmsPageSize);
  } else {
    slot = EmsSlot{};
    p = mmap(at, kEmsPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
             0);
  }
  if (p == MAP_FAILED) return false;
  book_.current()[physical] = slot;
  return true;
}

uint8_t MemfdEms::Map(uint16_t handle, uint16_t logical, uint8_t physical) {
  uint8_t st = book_.CheckMap(handle, logical, physical);
  if (st != 0) return st;
  return Show(physical, EmsSlot{handle, logical}) ? 0 : kEmsInternalError;
}

uint8_t MemfdEms::Free(uint16_t handle) {
  EmsMap before = book_.current();
  uint8_t st = book_.Free(handle);
  if (st != 0) return st;
  // The frame must no longer show the freed memory.
  for (uint8_t p = 0; p < kEmsPhysicalPages; ++p) {
    if (before[p].handle == handle) Show(p, EmsSlot{});
  }
  close(fds_[handle]);
  fds_[handle] = -1;
  return 0;
}

uint8_t MemfdEms::SaveMap(uint16_t handle) {
  return book_.Save(handle);
}

uint8_t MemfdEms::RestoreMap(uint16_t handle) {
  EmsMap saved;
  uint8_t st = book_.TakeSaved(handle, &saved);
  if (st != 0) return st;
  for (uint8_t p = 0; p < kEmsPhysicalPages; ++p) {
    if (!(book_.current()[p] == saved[p]) && !Show(p, saved[p])) st = kEmsInternalError;
  }
  return st;
}

}  // namespace qx
