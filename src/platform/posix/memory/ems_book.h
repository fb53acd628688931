// The bookkeeping an expanded-memory manager does whatever holds its pages:
// the handles (1 to 254, handle 0 being the system's), how many 16 KiB
// logical pages each owns, which logical page each of the frame's four
// physical pages shows, and each handle's saved page map.  Every check
// answers with the LIM status byte (0 for success), so HeapEms and MemfdEms
// only move bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ems.h"

namespace qx {

constexpr uint8_t kEmsInternalError = 0x80;
constexpr uint8_t kEmsNoMoreHandles = 0x85;
constexpr uint8_t kEmsSaveRestoreError = 0x86;
constexpr uint8_t kEmsZeroPages = 0x89;
constexpr int kEmsPhysicalPages = 4;
constexpr uint16_t kEmsFrameSegment = 0xD000;
constexpr uint16_t kEmsUnmap = 0xFFFF;  // logical page "none" (unmaps the slot)

struct EmsSlot {
  uint16_t handle = 0;  // 0: nothing mapped
  uint16_t logical = 0;
  friend bool operator==(const EmsSlot&, const EmsSlot&) = default;
};
using EmsMap = std::array<EmsSlot, kEmsPhysicalPages>;

class EmsBook {
 public:
  explicit EmsBook(uint32_t kb)
      : total_pages_(static_cast<uint16_t>(kb / 16 > 0x7FFF ? 0x7FFF : kb / 16)) {}

  uint16_t total_pages() const { return total_pages_; }
  uint16_t free_pages() const { return static_cast<uint16_t>(total_pages_ - allocated_); }
  bool Valid(uint16_t handle) const {
    return handle >= 1 && handle < handles_.size() && handles_[handle].used;
  }
  uint16_t pages(uint16_t handle) const { return handles_[handle].pages; }

  // 43h: checks and records the allocation; *handle is the new handle.
  uint8_t Allocate(uint16_t pages, uint16_t* handle);
  // 44h check: 0 when `logical` (or kEmsUnmap) of `handle` may go to `physical`.
  uint8_t CheckMap(uint16_t handle, uint16_t logical, uint8_t physical) const;
  // 57h check: 0 when `len` bytes from byte `offset` of `handle` exist.
  uint8_t CheckMove(uint16_t handle, uint32_t offset, uint32_t len) const;
  // 45h check, then forgets the handle; the slots that showed it are cleared.
  uint8_t Free(uint16_t handle);
  uint8_t Save(uint16_t handle);
  // 48h check: *saved receives the map to put back, and the save is dropped.
  uint8_t TakeSaved(uint16_t handle, EmsMap* saved);
  // 48h: takes the saved map and has `show(physical, slot)` (false when it
  // failed) put back each slot that differs from it; 80h when one failed.
  template <class Show>
  uint8_t Restore(uint16_t handle, Show&& show) {
    EmsMap saved;
    uint8_t st = TakeSaved(handle, &saved);
    if (st != 0) return st;
    for (uint8_t p = 0; p < kEmsPhysicalPages; ++p) {
      if (!(current_[p] == saved[p]) && !show(p, saved[p])) st = kEmsInternalError;
    }
    return st;
  }
  // 41h: the frame's segment, when there are pages at all.
  uint8_t PageFrame(uint16_t* segment) const {
    if (total_pages_ == 0) return kEmsInternalError;
    *segment = kEmsFrameSegment;
    return 0;
  }

  EmsMap& current() { return current_; }
  const EmsMap& current() const { return current_; }

 private:
  struct Handle {
    bool used = false;
    uint16_t pages = 0;
    bool saved = false;
    EmsMap saved_map{};
  };
  uint16_t total_pages_;
  uint32_t allocated_ = 0;
  std::vector<Handle> handles_ = std::vector<Handle>(1);  // entry 0 unused
  EmsMap current_{};
};

}  // namespace qx
