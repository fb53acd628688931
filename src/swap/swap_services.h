// The launcher's DOS and EMS service wrappers: each is one call of one
// machine service, with the launcher's result convention (0FFFFh for a
// failed allocation, 0 for a frame that cannot be had, -1 for an invalid
// drive).  Nothing calls them while the memory image is out.
#pragma once

#include <cstdint>

#include "platform/machine.h"
#include "swap/swap.h"

namespace qx {

constexpr uint16_t kNoEmsHandle = 0xFFFF;

// The device "EMMXXXX0" opens for reading and writing (and is closed again).
bool EmsPresent(Machine& m);
uint16_t EmsPageFrame(Machine& m);                 // frame segment, or 0
uint16_t EmsAllocate(Machine& m, uint16_t pages);  // handle, or 0FFFFh
void EmsFree(Machine& m, uint16_t handle);         // status not checked
// Creates SwapFileName hidden and system; the handle goes to SwapFileHandle.
bool CreateSwapFile(Machine& m, SwapState& s);
// Close, attributes 0, delete; no status checked.
void DeleteSwapFile(Machine& m, SwapState& s);
char CurrentDriveLetter(Machine& m);
int64_t DiskFreeBytes(Machine& m, uint8_t drive);  // 1 = A; -1: invalid drive

// SwapFileName without its closing NUL: the name as DOS gets it.
ShortString SwapFileDosName(const SwapState& s);

}  // namespace qx
