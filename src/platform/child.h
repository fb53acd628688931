// Loading and executing a child program (DOS 4B00h) and the exit code of
// the last child (4Dh).  The host runs the file a DOS path resolves to with
// fork and exec (the child dies with the program); the tail is split at blanks into its arguments,
// nothing in it is interpreted; the environment and the caller's connection are inherited, every
// other descriptor is closed; the child starts with the signal dispositions the program found at
// start-up; SIGHUP and SIGTERM reaching the program meanwhile are passed on; the child is always
// reaped.  See process/host_child_runner.h for the relay used on telnet and utf8 lines.
#pragma once

#include <cstdint>

#include "platform/short_string.h"

namespace qx {

class ChildRunner {
 public:
  virtual ~ChildRunner() = default;
  // Runs the program and waits for it.  0 when it ran and ended; otherwise
  // DOS's error code: 2 file not found, 3 path not found, 5 access denied,
  // 8 not enough memory, 11 invalid format.  The caller has already cut
  // path and tail to what DOS would take.
  virtual uint16_t Exec(const ShortString& path, const ShortString& tail) = 0;
  // The last child's return code: its exit status, or 128 + the signal that
  // ended it, low 8 bits; 0 when no child ran.
  virtual uint8_t LastExitCode() = 0;
};

}  // namespace qx
