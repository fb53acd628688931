// Waiting for a child program: relaying its line meanwhile when asked, and
// passing on what reaches the program.  A hang-up or an end request is
// passed on once, also one that came just before the child started (the
// child would otherwise wait for a caller who is gone); a child still there
// a second after an end request was passed on is ended with its whole
// process tree, well before a host's SIGKILL would end the program (and
// its clean-up) with it.  The child is always reaped: its end is seen
// through a pidfd in the same poll as the relay's descriptors.
#pragma once

#include <sys/types.h>

#include "platform/signals.h"

namespace qx {

class LineRelay;

// The child's wait status, or -1 when it could not be waited for.
int WaitForChild(pid_t pid, LineRelay* relay, Signals& signals);

}  // namespace qx
