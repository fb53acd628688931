// LIM expanded memory (interrupt 67h).  The functions return the manager's
// status byte, 0 for success.  The page frame is a 64 KiB window of four
// 16 KiB physical pages; Map puts a logical page of a handle into one of
// them.  A region can also be moved to or from a handle's pages without
// the frame (57h).  The host manager keeps each handle in a memfd and maps its pages
// into the window (process/memfd_ems.h).  The manager is present when it has
// any memory; the program detects it by opening the device "EMMXXXX0".
#pragma once

#include <cstdint>

namespace qx {

constexpr uint32_t kEmsPageSize = 16384;
constexpr uint8_t kEmsNotEnoughPages = 0x87;  // more than the manager has
constexpr uint8_t kEmsNotEnoughFree = 0x88;   // more than are free
constexpr uint8_t kEmsInvalidHandle = 0x83;
constexpr uint8_t kEmsPageOutOfRange = 0x8A;
constexpr uint8_t kEmsInvalidPhysical = 0x8B;
constexpr uint8_t kEmsSaveAreaFull = 0x8C;
constexpr uint8_t kEmsAlreadySaved = 0x8D;
constexpr uint8_t kEmsNotSaved = 0x8E;
constexpr uint8_t kEmsRegionPastHandle = 0x93;  // a move runs past the handle's pages
constexpr uint8_t kEmsRegionTooLong = 0x96;     // a move of more than kEmsMoveMax
constexpr uint32_t kEmsMoveMax = 1u << 20;      // 57h moves at most 1 MiB a call

class ExpandedMemory {
 public:
  virtual ~ExpandedMemory() = default;
  virtual bool Present() = 0;
  virtual uint8_t PageFrame(uint16_t* segment) = 0;                              // 41h
  virtual uint8_t Allocate(uint16_t pages, uint16_t* handle) = 0;                // 43h
  virtual uint8_t Map(uint16_t handle, uint16_t logical, uint8_t physical) = 0;  // 44h
  virtual uint8_t Free(uint16_t handle) = 0;                                     // 45h
  virtual uint8_t SaveMap(uint16_t handle) = 0;                                  // 47h
  virtual uint8_t RestoreMap(uint16_t handle) = 0;                               // 48h
  // 57h, move memory region: `len` bytes between ordinary memory and a
  // handle's pages, the handle's side starting at byte `offset` of its
  // logical page 0; the page frame's mapping is left as it was.
  virtual uint8_t MoveToHandle(uint16_t handle, uint32_t offset, const uint8_t* from,
                               uint32_t len) = 0;
  virtual uint8_t MoveFromHandle(uint16_t handle, uint32_t offset, uint8_t* to, uint32_t len) = 0;
  // The page frame's memory: physical page p starts at Frame() + p * 16384.
  virtual uint8_t* Frame() = 0;
};

}  // namespace qx
