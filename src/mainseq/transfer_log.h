// The transfer log's filter: after the transfer program, the log named by
// DSZLOG keeps only its lines beginning with a lower-case "e", "h" or "l"
// (what the caller downloaded); the uploads are the door's business.
#pragma once

#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

// How long the filter waits for another holder of the log's lock, and how
// often it tries.
inline constexpr int kLogLockWaitSeconds = 30;
inline constexpr int kLogLockRetryMs = 250;

// Rewrites the transfer log so that only its lines beginning with a
// lower-case "e", "h" or "l" remain, through a work file that has no name
// (no other run can touch it), streamed in blocks whatever the log's size.
// Under the log's lock, the log is replaced in one step, or rewritten in
// place where its directory cannot take a new file.  Nodes may share one
// log: a node that waited while another replaced it opens the new log and
// filters what that one left.  Nothing happens when
// the log cannot be opened for reading, is a symbolic link or is not a
// regular file, or when its lock stays held by another process for
// kLogLockWaitSeconds (a notice on the local screen says so); any other
// failure is an unchecked I/O failure.
void FilterTransferLog(Machine& m, const ShortString& log_path);

}  // namespace qx
