// The launcher's service wrappers; see swap_services.h.
#include "swap/swap_services.h"

namespace qx {

bool EmsPresent(Machine& m) {
  DosHandle h = kNoHandle;
  if (m.dos.Open("EMMXXXX0", OpenMode::kReadWrite, &h) != kDosOk) return false;
  m.dos.Close(h);
  return true;
}

uint16_t EmsPageFrame(Machine& m) {
  uint16_t seg = 0;
  return m.ems.PageFrame(&seg) == 0 ? seg : 0;
}

uint16_t EmsAllocate(Machine& m, uint16_t pages) {
  uint16_t handle = 0;
  return m.ems.Allocate(pages, &handle) == 0 ? handle : kNoEmsHandle;
}

void EmsFree(Machine& m, uint16_t handle) {
  m.ems.Free(handle);
}

ShortString SwapFileDosName(const SwapState& s) {
  ShortString name = s.SwapFileName;
  if (!name.empty() && name.back() == 0) name.pop_back();
  return name;
}

bool CreateSwapFile(Machine& m, SwapState& s) {
  DosHandle h = kNoHandle;
  DosError e = m.dos.Create(SwapFileDosName(s), kAttrHidden | kAttrSystem, &h);
  s.SwapFileHandle = h;
  return e == kDosOk;
}

void DeleteSwapFile(Machine& m, SwapState& s) {
  ShortString name = SwapFileDosName(s);
  m.dos.Close(s.SwapFileHandle);
  m.dos.SetAttr(name, 0);
  m.dos.Delete(name);
}

char CurrentDriveLetter(Machine& m) {
  return m.dos.CurrentDriveLetter();
}

int64_t DiskFreeBytes(Machine& m, uint8_t drive) {
  return m.dos.DiskFreeBytes(drive);
}

}  // namespace qx
