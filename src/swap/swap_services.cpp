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

// Another node running in the same directory may hold its image in a file
// of this name: the file is taken (and cut to length 0) only under its lock,
// and only when no other process holds that; then the disk route is refused
// and the ordinary execution follows.
bool CreateSwapFile(Machine& m, SwapState& s) {
  const ShortString name = SwapFileDosName(s);
  DosHandle h = kNoHandle;
  DosError e = m.dos.Open(name, OpenMode::kReadWrite, &h);
  if (e == kDosFileNotFound) e = m.dos.Create(name, kAttrHidden | kAttrSystem, &h);
  if (e != kDosOk) return false;
  uint32_t put = 0;
  if (m.dos.TryLockExclusive(h) != kDosOk || m.dos.Write(h, "", 0, &put) != kDosOk) {
    m.dos.Close(h);
    return false;
  }
  m.dos.SetAttr(name, kAttrHidden | kAttrSystem);
  s.SwapFileHandle = h;
  return true;
}

// The file goes while its lock is still held, so that no other node can
// take it in between; closing it lets the lock go.
void DeleteSwapFile(Machine& m, SwapState& s) {
  ShortString name = SwapFileDosName(s);
  m.dos.SetAttr(name, 0);
  m.dos.Delete(name);
  m.dos.Close(s.SwapFileHandle);
}

char CurrentDriveLetter(Machine& m) {
  return m.dos.CurrentDriveLetter();
}

int64_t DiskFreeBytes(Machine& m, uint8_t drive) {
  return m.dos.DiskFreeBytes(drive);
}

}  // namespace qx
