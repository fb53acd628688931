// The swapping launcher: runs a child with the program's memory image moved
// out to expanded memory or to the hidden swap file, the memory block cut
// down, and the image brought back after the child.
//
// SwapState is the launcher's state.  It lives in the run-state arena, so it
// is part of the image it moves out; SwapExec copies what it needs into its
// own work area (on its stack, outside the arena) before anything leaves.
#pragma once

#include <cstdint>

#include "platform/exit_chain.h"
#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

struct SwapState {
  bool EmsAllowed = true;
  int32_t SwapSize = 0;
  bool EmsActive = false;
  bool SwapFileActive = false;
  uint16_t EmsHandle = 0;
  uint16_t EmsFrameSeg = 0;
  DosHandle SwapFileHandle = 0;
  ShortString SwapFileName;  // the name given, then one NUL, at most 80
  ExitProc SavedExitProc;
};

// The launcher's place in the machine: its state and the services it uses.
struct SwapLauncher {
  Machine& m;
  SwapState& s;
};

// Start-up step: puts SwapExitProc at the head of the exit chain.
void SwapInstallExitProc(SwapLauncher& l);
void SwapExitProc(void* launcher);  // ExitProc entry; ctx = SwapLauncher*
void ReleaseSwap(SwapLauncher& l);

int32_t SwapRegionSize(const uint8_t* end, const uint8_t* start);
// `end` is the first byte behind the region to save (the heap top).
bool PrepareSwap(SwapLauncher& l, const uint8_t* end, const ShortString& file_name);
// 0: the child ran; 1: it did not run (the image never left); other: DOS's
// error code for the failed load.  Ends the run with 255, 254 or 253 when the
// image cannot be brought back.
uint16_t SwapExec(SwapLauncher& l, const ShortString& path, const ShortString& cmd_tail);
// SwapExec, also telling whether the image went out (and so whether the
// child was tried): a result of 1 is then DOS's error 1, not "not run".
uint16_t SwapExecChild(SwapLauncher& l, const ShortString& path, const ShortString& cmd_tail,
                       bool* image_left);

}  // namespace qx
