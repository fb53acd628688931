// Small host services that the posix folders and the tools share: writing
// a whole buffer to a descriptor, telling two descriptors are one terminal,
// and the monotonic clock.
#pragma once

#include <cstdint>
#include <string_view>

namespace qx {

// Writes all of bytes to fd, retrying after EINTR and short writes.  False
// with errno set when a write fails or takes nothing (errno EIO then).
bool WriteAll(int fd, std::string_view bytes);

// True when a and b are character devices with one device number: the same
// terminal, even when opened twice.
bool SameTerminal(int a, int b);

// Milliseconds of CLOCK_MONOTONIC: for time-outs and rates within a run,
// which a changed wall clock must not move.
int64_t MonotonicMs();

}  // namespace qx
