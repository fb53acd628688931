// The transfer launch: runs the transfer program (HSLINK.EXE) for the caller
// with the tail "-U" + ReceiveDir + " -P" + PORT + " " + ExtraOptions, its
// memory image swapped out through the launcher when room can be had, as an
// ordinary child otherwise.  The exit code is left with the child runner,
// where the main sequence reads it at the end.
#pragma once

#include "mainseq/run_state.h"
#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

// The name of the swap file, in the current directory of the current drive.
inline constexpr char kSwapFileName[] = "QUENDRIX.$$$";

// False only when `program_path` names no existing file (nothing done then).
bool LaunchTransfer(Machine& m, RunState& rs, const ShortString& program_path);

// The transfer program's command tail, before any cut (a ShortString: 255).
ShortString TransferTail(const RunState& rs);

}  // namespace qx
