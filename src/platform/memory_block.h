// The program's DOS memory block, as the swapping launcher sees it: the
// run-state arena.  base() is SwapBoundary; base() + used() is the heap top.
// Cut() releases every page of the arena to the system (DOS 4Ah shrinking
// the block to the resident part); Grow() maps them back at the same address
// (4Ah growing it again), zero-filled, for the image to be copied in.  While
// the block is cut, nothing in the arena may be touched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

class MemoryBlock {
 public:
  virtual ~MemoryBlock() = default;
  virtual uint8_t* base() = 0;
  virtual size_t used() const = 0;
  // Bump allocation from the heap top; nullptr when the arena is full.
  virtual void* Allocate(size_t size, size_t align) = 0;
  virtual bool Cut() = 0;
  virtual bool Grow() = 0;
};

}  // namespace qx
