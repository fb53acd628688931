// LIM status checks for the expanded-memory managers; see ems_book.h.
#include "platform/posix/memory/ems_book.h"

namespace qx {

namespace {
// Keeps the accounts of handles, page counts and the frame's map, and touches no page memory
// itself. Each method makes its checks first and changes state only when they have passed, so a
// nonzero status leaves the books as they were. Free, Save and TakeSaved meet in a handle's saved
// flag: while a save is held the handle cannot be freed.
constexpr size_t kMaxHandles = 255;  // handles 1..254
}

uint8_t EmsBook::Allocate(uint16_t pages, uint16_t* handle) {
  if (pages == 0) return kEmsZeroPages;
  if (pages > total_pages_) return kEmsNotEnoughPages;
  if (pages > free_pages()) return kEmsNotEnoughFree;
  // The lowest free number is reused before the table grows: with 1 and 3 in use, the next handle
  // is 2.
  size_t h = 1;
  while (h < handles_.size() && handles_[h].used) ++h;
  if (h >= kMaxHandles) return kEmsNoMoreHandles;
  if (h == handles_.size()) handles_.emplace_back();
  handles_[h] = Handle{true, pages, false, {}};
  allocated_ += pages;
  *handle = static_cast<uint16_t>(h);
  return 0;
}

uint8_t EmsBook::CheckMap(uint16_t handle, uint16_t logical, uint8_t physical) const {
  if (!Valid(handle)) return kEmsInvalidHandle;
  if (physical >= kEmsPhysicalPages) return kEmsInvalidPhysical;
  // Logical pages count from 0, so a handle of 4 pages takes 0 to 3.
  if (logical != kEmsUnmap && logical >= handles_[handle].pages) return kEmsPageOutOfRange;
  return 0;
}

uint8_t EmsBook::CheckMove(uint16_t handle, uint32_t offset, uint32_t len) const {
  if (!Valid(handle)) return kEmsInvalidHandle;
  if (len > kEmsMoveMax) return kEmsRegionTooLong;
  const uint64_t bytes = uint64_t{handles_[handle].pages} * kEmsPageSize;
  // The sum is made in 64 bits: in 32, offset 0xFFFFFFFF plus 2 would wrap to 1 and pass.
  if (uint64_t{offset} + len > bytes) return kEmsRegionPastHandle;
  return 0;
}

uint8_t EmsBook::Free(uint16_t handle) {
  if (!Valid(handle)) return kEmsInvalidHandle;
  if (handles_[handle].saved) return kEmsSaveRestoreError;
  allocated_ -= handles_[handle].pages;
  handles_[handle] = Handle{};
  for (EmsSlot& s : current_) {
    if (s.handle == handle) s = EmsSlot{};
  }
  return 0;
}

uint8_t EmsBook::Save(uint16_t handle) {
  if (!Valid(handle)) return kEmsInvalidHandle;
  if (handles_[handle].saved) return kEmsAlreadySaved;
  handles_[handle].saved = true;
  handles_[handle].saved_map = current_;
  return 0;
}

uint8_t EmsBook::TakeSaved(uint16_t handle, EmsMap* saved) {
  if (!Valid(handle)) return kEmsInvalidHandle;
  if (!handles_[handle].saved) return kEmsNotSaved;
  handles_[handle].saved = false;
  *saved = handles_[handle].saved_map;
  // A slot whose handle was freed since the save shows nothing.
  for (EmsSlot& s : *saved) {
    if (s.handle != 0 && !Valid(s.handle)) s = EmsSlot{};
  }
  return 0;
}

}  // namespace qx
