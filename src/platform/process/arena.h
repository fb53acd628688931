// The run-state arena: the program's data segment and heap in one
// page-aligned private anonymous mapping of fixed capacity (bytes, a whole
// number of pages).  Allocation bumps a top pointer from base(); used() is
// the number of bytes below it, alignment padding included.
//
// Cut() unmaps the whole region, so its pages really go back to the system
// and any access faults; Grow() maps a fresh zero-filled region at the very
// same address (MAP_FIXED_NOREPLACE), and fails when something else has
// taken part of that address range meanwhile.  used() is kept across both.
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
  uint8_t* base_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  bool cut_ = false;
};

}  // namespace qx
