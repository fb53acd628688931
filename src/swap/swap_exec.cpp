// Swap and execute: the memory image (the arena from its start for SwapSize
// bytes) goes out to the EMS pages (16384 bytes a page, all through
// physical page 0) or to the swap file (32768-byte blocks from offset 0),
// the arena is cut, the child runs, the arena is grown and the image comes
// back.
//
// From the copy-out to the end of the copy-in nothing in the arena may be
// touched, the launcher's own state included: everything needed meanwhile
// is first copied into a work area on this function's stack, the child's
// path and tail too (the caller's copies may lie in the arena).
#include <algorithm>
#include <cstring>

#include "swap/swap.h"

namespace qx {

namespace {

constexpr uint32_t kFileBlock = 32768;
constexpr int kChildTailMax = 126;

struct SwapWorkArea {
  uint8_t ImageLocation = 0;  // 1: EMS pages, 0: swap file
  uint32_t size = 0;
  uint16_t ems_handle = 0;
  uint16_t frame = 0;
  DosHandle file_handle = 0;
  bool ems_active = false;
  bool file_active = false;
  uint16_t ExecResult = 1;
  uint32_t BytesLeft = 0;
  uint8_t* region = nullptr;
  ShortString ChildPath;  // whole: host paths are longer than DOS's 63
  ShortString ChildTail;  // at most 126 characters
};

bool CopyOutEms(Machine& m, SwapWorkArea& w) {
  m.ems.SaveMap(w.ems_handle);
  for (uint16_t n = 0; w.BytesLeft > 0; ++n) {
    if (m.ems.Map(w.ems_handle, n, 0) != 0) {
      m.ems.RestoreMap(w.ems_handle);
      return false;
    }
    uint32_t len = std::min(w.BytesLeft, kEmsPageSize);
    std::memcpy(m.ems.Frame(), w.region + static_cast<size_t>(n) * kEmsPageSize, len);
    w.BytesLeft -= len;
  }
  m.ems.RestoreMap(w.ems_handle);
  w.ImageLocation = 1;
  return true;
}

bool CopyOutFile(Machine& m, SwapWorkArea& w) {
  if (m.dos.Seek(w.file_handle, 0) != kDosOk) return false;
  uint8_t* at = w.region;
  while (w.BytesLeft > 0) {
    uint32_t len = std::min(w.BytesLeft, kFileBlock);
    w.BytesLeft -= len;
    uint32_t put = 0;
    if (m.dos.Write(w.file_handle, at, len, &put) != kDosOk || put < len) return false;
    at += len;
  }
  w.ImageLocation = 0;
  m.dos.Commit(w.file_handle);  // failure ignored: the copy-in reads it back anyway
  return true;
}

void CopyInEms(Machine& m, SwapWorkArea& w) {
  m.ems.SaveMap(w.ems_handle);
  for (uint16_t n = 0; w.BytesLeft > 0; ++n) {
    if (m.ems.Map(w.ems_handle, n, 0) != 0) HaltNow(253);
    uint32_t len = std::min(w.BytesLeft, kEmsPageSize);
    std::memcpy(w.region + static_cast<size_t>(n) * kEmsPageSize, m.ems.Frame(), len);
    w.BytesLeft -= len;
  }
  m.ems.RestoreMap(w.ems_handle);
}

void CopyInFile(Machine& m, SwapWorkArea& w) {
  if (m.dos.Seek(w.file_handle, 0) != kDosOk) HaltNow(254);
  uint8_t* at = w.region;
  while (w.BytesLeft > 0) {
    uint32_t len = std::min(w.BytesLeft, kFileBlock);
    uint32_t got = 0;
    if (m.dos.Read(w.file_handle, at, len, &got) != kDosOk || got < len) HaltNow(254);
    w.BytesLeft -= len;
    at += len;
  }
}

}  // namespace

uint16_t SwapExecChild(SwapLauncher& l, const ShortString& path, const ShortString& cmd_tail,
                       bool* image_left) {
  Machine& m = l.m;
  *image_left = false;
  SwapWorkArea w;
  w.ChildPath = path;
  w.ChildTail = cmd_tail.substr(0, kChildTailMax);
  w.size = static_cast<uint32_t>(std::max<int32_t>(l.s.SwapSize, 0));
  w.ems_handle = l.s.EmsHandle;
  w.frame = l.s.EmsFrameSeg;
  w.file_handle = l.s.SwapFileHandle;
  w.ems_active = l.s.EmsActive;
  w.file_active = l.s.SwapFileActive;
  w.region = m.memory.base();
  w.BytesLeft = w.size;

  bool out = false;
  if (w.ems_active) {
    out = CopyOutEms(m, w);
  } else if (w.file_active) {
    out = CopyOutFile(m, w);
  }
  if (!out || !m.memory.Cut()) return 1;
  // The arena is gone: only the work area, the machine and the locals here.
  *image_left = true;
  w.ExecResult = m.child.Exec(w.ChildPath, w.ChildTail);
  if (!m.memory.Grow()) HaltNow(255);
  w.BytesLeft = w.size;
  if (w.ImageLocation == 1) {
    CopyInEms(m, w);
  } else {
    CopyInFile(m, w);
  }
  return w.ExecResult;
}

uint16_t SwapExec(SwapLauncher& l, const ShortString& path, const ShortString& cmd_tail) {
  bool image_left = false;
  return SwapExecChild(l, path, cmd_tail, &image_left);
}

}  // namespace qx
