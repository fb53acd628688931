// ProcessUploads: brings the files that the transfer program left in the
// receiving directory (TempPath + "2\") into the file base.  It counts and
// sizes them, filters the transfer log named by DSZLOG, lists the files to
// the caller with totals, has the caller describe each one, moves it into
// its area and stores its listing entry, and ends with the statistics and
// the credit line.
#pragma once

#include "door/door.h"
#include "mainseq/run_state.h"
#include "platform/machine.h"

namespace qx {

// The fixed description of every file processed after a hang-up.
inline constexpr const char* kHungUpDescription =
    "Uploaded via HS\\Link and QUENDRIX - hungup after transfer";
// The work file of the log filter, in the current directory.
inline constexpr const char* kWorkLogName = "HSLINK.$$1";

void ProcessUploads(Machine& m, RunState& rs, Door& d);

// Rewrites the transfer log in place so that only its lines beginning with
// a lower-case "e", "h" or "l" remain, through the work file.  Nothing
// happens when the log cannot be opened.
void FilterTransferLog(Machine& m, const ShortString& log_path);

}  // namespace qx
