// Swap space set-up: measuring the image, reserving EMS pages or the hidden
// swap file, and giving the room back at the end of the run.  The region
// runs from the arena's start (SwapBoundary) to the end address given.
#include <cctype>
#include <cstddef>
#include <limits>

#include "swap/swap.h"
#include "swap/swap_services.h"

namespace qx {

namespace {

constexpr int kMaxSwapFileName = 79;  // SwapFileName holds it and one NUL

// EMS route: true when the pages are allocated and the frame is known.
bool ReserveEms(SwapLauncher& l) {
  SwapState& s = l.s;
  int64_t pages = (static_cast<int64_t>(s.SwapSize) + kEmsPageSize - 1) / kEmsPageSize;
  // More pages than a 16-bit count holds can never be had.
  s.EmsHandle = pages > 0xFFFF ? kNoEmsHandle : EmsAllocate(l.m, static_cast<uint16_t>(pages));
  if (s.EmsHandle == kNoEmsHandle) return false;
  s.EmsActive = true;
  s.EmsFrameSeg = EmsPageFrame(l.m);
  if (s.EmsFrameSeg != 0) return true;
  EmsFree(l.m, s.EmsHandle);
  s.EmsActive = false;
  return false;
}

// Disk route: the free-space test on the name's drive, then the file.
bool ReserveFile(SwapLauncher& l, const ShortString& file_name) {
  SwapState& s = l.s;
  s.SwapFileActive = false;
  // A longer name does not fit SwapFileName; cutting it would make the
  // file somewhere else than asked, so the disk route is refused.
  if (file_name.empty() || file_name.size() > kMaxSwapFileName) return false;
  s.SwapFileName = file_name;
  s.SwapFileName.push_back(0);
  char letter = file_name.find(':') == 1 ? static_cast<char>(std::toupper(file_name[0]))
                                         : CurrentDriveLetter(l.m);
  int64_t free = DiskFreeBytes(l.m, static_cast<uint8_t>(letter - 0x40));
  if (free != -1 && free > s.SwapSize && CreateSwapFile(l.m, s)) s.SwapFileActive = true;
  return s.SwapFileActive;
}

}  // namespace

void SwapInstallExitProc(SwapLauncher& l) {
  l.s.SavedExitProc = l.m.exit_chain.current();
  l.m.exit_chain.set_current(ExitProc{SwapExitProc, &l});
}

void SwapExitProc(void* launcher) {
  SwapLauncher& l = *static_cast<SwapLauncher*>(launcher);
  l.m.exit_chain.set_current(l.s.SavedExitProc);
  ReleaseSwap(l);
}

void ReleaseSwap(SwapLauncher& l) {
  SwapState& s = l.s;
  if (s.EmsActive) {
    EmsFree(l.m, s.EmsHandle);
    s.EmsActive = false;
  } else if (s.SwapFileActive) {
    DeleteSwapFile(l.m, s);
    s.SwapFileActive = false;
  }
}

int32_t SwapRegionSize(const uint8_t* end, const uint8_t* start) {
  std::ptrdiff_t d = end - start;
  if (d > std::numeric_limits<int32_t>::max() || d < std::numeric_limits<int32_t>::min()) {
    return -1;  // no 32-bit length: nothing to reserve
  }
  return static_cast<int32_t>(d);
}

bool PrepareSwap(SwapLauncher& l, const uint8_t* end, const ShortString& file_name) {
  SwapState& s = l.s;
  if (s.EmsActive || s.SwapFileActive) return false;
  s.SwapSize = SwapRegionSize(end, l.m.memory.base());
  if (s.SwapSize <= 0) return false;
  if (s.EmsAllowed && EmsPresent(l.m) && ReserveEms(l)) return true;
  return ReserveFile(l, file_name);
}

}  // namespace qx
