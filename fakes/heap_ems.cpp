// In-memory expanded-memory manager; see heap_ems.h.
#include "fakes/heap_ems.h"

#include <algorithm>
#include <cstring>

namespace qx {

// Models expanded memory with plain vectors: store_ holds each handle's pages, frame_ is the
// window the program reads and writes, and book_ checks requests and tracks which page each slot
// shows. Mapping copies a page into the frame, so newer bytes may exist only there until WriteBack
// returns them to the store. Show, and both moves, therefore write back before they touch the
// store.
HeapEms::HeapEms(uint32_t kb) : book_(kb), frame_(kEmsPhysicalPages * kEmsPageSize, 0) {}

uint8_t HeapEms::PageFrame(uint16_t* segment) {
  return book_.PageFrame(segment);
}

uint8_t HeapEms::Allocate(uint16_t pages, uint16_t* handle) {
  uint8_t st = book_.Allocate(pages, handle);
  if (st != 0) return st;
  // The handle is the index into store_, which only grows, so other handles keep their places.
  if (store_.size() <= *handle) store_.resize(*handle + 1);
  store_[*handle].assign(static_cast<size_t>(pages) * kEmsPageSize, 0);
  return 0;
}

void HeapEms::WriteBack(uint8_t physical) {
  const EmsSlot& s = book_.current()[physical];
  if (s.handle == 0 || s.logical == kEmsUnmap) return;
  std::memcpy(store_[s.handle].data() + static_cast<size_t>(s.logical) * kEmsPageSize,
              frame_.data() + physical * kEmsPageSize, kEmsPageSize);
}

void HeapEms::Show(uint8_t physical, EmsSlot slot) {
  // The old page must be saved before its slot is overwritten, or the program's writes to it would
  // be lost.
  WriteBack(physical);
  uint8_t* dst = frame_.data() + physical * kEmsPageSize;
  if (slot.handle != 0 && slot.logical != kEmsUnmap) {
    std::memcpy(dst, store_[slot.handle].data() + static_cast<size_t>(slot.logical) * kEmsPageSize,
                kEmsPageSize);
  } else {
    // An unmapped slot is reset fully, so a slot never keeps a handle together with kEmsUnmap;
    // MoveToHandle relies on this when it tests only the handle.
    slot = EmsSlot{};
    std::memset(dst, 0, kEmsPageSize);
  }
  book_.current()[physical] = slot;
}

// A negative maps_left_ means no limit. Starting from 2, two operations pass and the third is
// refused.
bool HeapEms::Spend() {
  if (maps_left_ == 0) return false;
  if (maps_left_ > 0) --maps_left_;
  return true;
}

uint8_t HeapEms::Map(uint16_t handle, uint16_t logical, uint8_t physical) {
  // Tested before the book's checks but spent after them, so a rejected request costs nothing.
  if (maps_left_ == 0) return kEmsInternalError;
  uint8_t st = book_.CheckMap(handle, logical, physical);
  if (st != 0) return st;
  Spend();
  Show(physical, EmsSlot{handle, logical});
  return 0;
}

// A move reaches the pages themselves: the frame's copies go back first,
// and after a move into the handle the frame shows the new bytes.
uint8_t HeapEms::MoveToHandle(uint16_t handle, uint32_t offset, const uint8_t* from, uint32_t len) {
  if (maps_left_ == 0) return kEmsInternalError;
  if (uint8_t st = book_.CheckMove(handle, offset, len)) return st;
  Spend();
  // Without this, the refresh below would replace unsaved frame bytes outside the moved range with
  // old ones.
  for (uint8_t p = 0; p < kEmsPhysicalPages; ++p) WriteBack(p);
  std::memcpy(store_[handle].data() + offset, from, len);
  for (uint8_t p = 0; p < kEmsPhysicalPages; ++p) {
    const EmsSlot slot = book_.current()[p];
    if (slot.handle == handle) {
      std::memcpy(frame_.data() + p * kEmsPageSize,
                  store_[handle].data() + size_t{slot.logical} * kEmsPageSize, kEmsPageSize);
    }
  }
  return 0;
}

uint8_t HeapEms::MoveFromHandle(uint16_t handle, uint32_t offset, uint8_t* to, uint32_t len) {
  if (maps_left_ == 0) return kEmsInternalError;
  if (uint8_t st = book_.CheckMove(handle, offset, len)) return st;
  Spend();
  // Bytes the program wrote through the frame may not be in the store yet.
  for (uint8_t p = 0; p < kEmsPhysicalPages; ++p) WriteBack(p);
  std::memcpy(to, store_[handle].data() + offset, len);
  return 0;
}

uint8_t HeapEms::Free(uint16_t handle) {
  // The book also empties the slots that showed the handle.
  uint8_t st = book_.Free(handle);
  // Pages are dropped only when the book agrees; a refused free keeps its data.
  if (st == 0) store_[handle].clear();
  return st;
}

uint8_t HeapEms::SaveMap(uint16_t handle) {
  return book_.Save(handle);
}

uint8_t HeapEms::RestoreMap(uint16_t handle) {
  // Show saves the page now in each slot before loading the recorded one; restoring does not draw
  // on maps_left_.
  return book_.Restore(handle, [this](uint8_t physical, EmsSlot slot) {
    Show(physical, slot);
    return true;
  });
}

}  // namespace qx
