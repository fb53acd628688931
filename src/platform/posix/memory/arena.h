// The run-state arena: the program's data segment and heap in one
// page-aligned private anonymous mapping of fixed capacity (bytes, a whole
// number of pages).  Allocation bumps a top pointer from base(); used() is
// the number of bytes below it, alignment padding included.
//
// Cut() gives every page of the region back to the system and leaves an
// inaccessible reservation in its place, so any access faults and no other
// mapping can take the addresses while the child runs; Grow() maps fresh
// zero-filled pages over the reservation at the very same address, and
// fails only when the system has no memory for them.  used() is kept
// across both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory_block.h"

namespace qx {

class Arena final : public MemoryBlock {
 public:
  explicit Arena(size_t capacity);  // rounded up to whole pages
  ~Arena() override;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  uint8_t* base() override { return base_; }
  size_t used() const override { return used_; }
  void* Allocate(size_t size, size_t align) override;
  bool Cut() override;
  bool Grow() override;

  size_t capacity() const { return capacity_; }
  bool is_cut() const { return cut_; }

 private:
  void PreferLargePages();

  uint8_t* base_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  bool cut_ = false;
};

}  // namespace qx
