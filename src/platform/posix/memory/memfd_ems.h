// The host's expanded-memory manager.  Each handle's logical pages (16 KiB)
// live in a memory file of its own (memfd_create); the page frame is a
// reserved 64 KiB region of four physical pages, and mapping a logical page
// maps that 16 KiB of the handle's memory file over its physical page
// (MAP_SHARED | MAP_FIXED), so the frame and the handle are the same memory.
// An unmapped physical page shows private zero pages.  Each handle's whole
// memory file is also mapped once, out of the frame, and a move (57h) is a
// copy to or from that view.  Capacity is `kb`
// KiB (whole pages); the manager is present when it is above 0.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ems.h"
#include "platform/posix/memory/ems_book.h"

namespace qx {

class MemfdEms final : public ExpandedMemory {
 public:
  explicit MemfdEms(uint32_t kb);
  ~MemfdEms() override;
  MemfdEms(const MemfdEms&) = delete;
  MemfdEms& operator=(const MemfdEms&) = delete;

  bool Present() override { return book_.total_pages() > 0; }
  uint8_t PageFrame(uint16_t* segment) override;
  uint8_t Allocate(uint16_t pages, uint16_t* handle) override;
  uint8_t Map(uint16_t handle, uint16_t logical, uint8_t physical) override;
  uint8_t Free(uint16_t handle) override;
  uint8_t SaveMap(uint16_t handle) override;
  uint8_t RestoreMap(uint16_t handle) override;
  uint8_t MoveToHandle(uint16_t handle, uint32_t offset, const uint8_t* from,
                       uint32_t len) override;
  uint8_t MoveFromHandle(uint16_t handle, uint32_t offset, uint8_t* to, uint32_t len) override;
  uint8_t* Frame() override { return frame_; }

  uint16_t free_pages() const { return book_.free_pages(); }

 private:
  bool Show(uint8_t physical, EmsSlot slot);

  EmsBook book_;
  uint8_t* frame_ = nullptr;
  std::vector<int> fds_;         // memory file by handle, -1 when none
  std::vector<uint8_t*> views_;  // the whole memory file, by handle
};

}  // namespace qx
