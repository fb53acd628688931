// Expanded memory over memory files; see memfd_ems.h.
#include "platform/posix/memory/memfd_ems.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qx {

namespace {
// Backs each handle with a memory file that is mapped twice: whole in views_, for moves, and page
// by page into the frame, for the program. EmsBook decides whether a call is allowed, and this
// code then does the mapping or copying. Show is the one place where a frame page changes, and it
// records the new slot in the book's current map. fds_ and views_ are indexed by handle, in step
// with the book's table.
constexpr size_t kFrameBytes = kEmsPhysicalPages * kEmsPageSize;
}

MemfdEms::MemfdEms(uint32_t kb) : book_(kb) {
  void* p = mmap(nullptr, kFrameBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();  // no address space for 64 KiB: nothing can run
  frame_ = static_cast<uint8_t*>(p);
}

MemfdEms::~MemfdEms() {
  munmap(frame_, kFrameBytes);
  for (size_t h = 0; h < fds_.size(); ++h) {
    if (fds_[h] < 0) continue;
    munmap(views_[h], size_t{book_.pages(static_cast<uint16_t>(h))} * kEmsPageSize);
    close(fds_[h]);
  }
}

uint8_t MemfdEms::PageFrame(uint16_t* segment) {
  return book_.PageFrame(segment);
}

uint8_t MemfdEms::Allocate(uint16_t pages, uint16_t* handle) {
  uint16_t h = 0;
  uint8_t st = book_.Allocate(pages, &h);
  if (st != 0) return st;
  int fd = memfd_create("quendrix-ems", MFD_CLOEXEC);
  // A new memory file is empty; it gets its full size here, before pages of it are mapped and
  // touched.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(pages) * kEmsPageSize) != 0) {
    if (fd >= 0) close(fd);
    // The book has already counted the handle, so a failure from here on must hand it back or its
    // pages would stay allocated.
    book_.Free(h);
    return kEmsInternalError;
  }
  void* view = mmap(nullptr, static_cast<size_t>(pages) * kEmsPageSize, PROT_READ | PROT_WRITE,
                    MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    close(fd);
    book_.Free(h);
    return kEmsInternalError;
  }
  if (fds_.size() <= h) fds_.resize(h + 1, -1);
  if (views_.size() <= h) views_.resize(h + 1, nullptr);
  fds_[h] = fd;
  views_[h] = static_cast<uint8_t*>(view);
  *handle = h;
  return 0;
}

bool MemfdEms::Show(uint8_t physical, EmsSlot slot) {
  void* at = frame_ + physical * kEmsPageSize;
  void* p;
  if (slot.handle != 0 && slot.logical != kEmsUnmap) {
    // MAP_FIXED replaces what the frame page showed in one step, at the same address. The file
    // offset is the logical page times 16 KiB: page 3 starts at 49152.
    p = mmap(at, kEmsPageSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE,
             fds_[slot.handle], static_cast<off_t>(slot.logical) * kEmsPageSize);
  } else {
    // An unmap request still carries its handle; clearing it makes the slot equal to one never
    // mapped, which Restore's comparison relies on.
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

uint8_t MemfdEms::MoveToHandle(uint16_t handle, uint32_t offset, const uint8_t* from,
                               uint32_t len) {
  if (uint8_t st = book_.CheckMove(handle, offset, len)) return st;
  std::memcpy(views_[handle] + offset, from, len);
  return 0;
}

uint8_t MemfdEms::MoveFromHandle(uint16_t handle, uint32_t offset, uint8_t* to, uint32_t len) {
  if (uint8_t st = book_.CheckMove(handle, offset, len)) return st;
  std::memcpy(to, views_[handle] + offset, len);
  return 0;
}

uint8_t MemfdEms::Free(uint16_t handle) {
  // The map and the size are taken before book_.Free, which clears the slots and resets the page
  // count to 0.
  EmsMap before = book_.current();
  const size_t bytes = book_.Valid(handle) ? size_t{book_.pages(handle)} * kEmsPageSize : 0;
  uint8_t st = book_.Free(handle);
  if (st != 0) return st;
  // The frame must no longer show the freed memory.
  for (uint8_t p = 0; p < kEmsPhysicalPages; ++p) {
    if (before[p].handle == handle) Show(p, EmsSlot{});
  }
  munmap(views_[handle], bytes);
  views_[handle] = nullptr;
  close(fds_[handle]);
  fds_[handle] = -1;
  return 0;
}

uint8_t MemfdEms::SaveMap(uint16_t handle) {
  return book_.Save(handle);
}

uint8_t MemfdEms::RestoreMap(uint16_t handle) {
  return book_.Restore(handle,
                       [this](uint8_t physical, EmsSlot slot) { return Show(physical, slot); });
}

}  // namespace qx
