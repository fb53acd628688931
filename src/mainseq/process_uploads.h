// ProcessUploads: brings the files that the transfer program left in the
// receiving directory (TempPath + "2\") into the file base.  It counts and
// sizes them, filters the transfer log named by DSZLOG, lists the files to
// the caller with totals, has the caller describe each one, moves it into
// its area and stores its listing entry, and ends with the statistics and
// the credit line.
#pragma once

#include "door/door.h"
#include "mainseq/run_state.h"
#include "mainseq/transfer_log.h"
#include "platform/machine.h"

namespace qx {

// The fixed description of every file processed after a hang-up.
inline constexpr const char* kHungUpDescription =
    "Uploaded via HS\\Link and QUENDRIX - hungup after transfer";
void ProcessUploads(Machine& m, RunState& rs, Door& d);

// FilterTransferLog is in mainseq/transfer_log.h.

}  // namespace qx
