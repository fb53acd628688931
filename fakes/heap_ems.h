// An expanded-memory manager in ordinary memory, for tests: the same handles,
// statuses and page-map behaviour as MemfdEms, with each handle's pages in a
// byte vector.  A physical page of the 64 KiB frame is a buffer; mapping a
// logical page copies the page that slot showed back to its owner and the
// new one in, so what is written through the frame stays with that page.
//
// FailMapAfter(n) lets the next n Map or move calls succeed and makes every
// later one fail with status 80h (n < 0 turns it off).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ems.h"
#include "platform/posix/memory/ems_book.h"

namespace qx {

class HeapEms final : public ExpandedMemory {
 public:
  explicit HeapEms(uint32_t kb);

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
  uint8_t* Frame() override { return frame_.data(); }

  void FailMapAfter(int n) { maps_left_ = n; }
  uint16_t free_pages() const { return book_.free_pages(); }

 private:
  void Show(uint8_t physical, EmsSlot slot);
  void WriteBack(uint8_t physical);
  bool Spend();  // false: the call is to fail

  EmsBook book_;
  std::vector<uint8_t> frame_;
  std::vector<std::vector<uint8_t>> store_;  // by handle
  int maps_left_ = -1;
};

}  // namespace qx
