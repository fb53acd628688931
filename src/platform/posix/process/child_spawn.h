// Starting a child process: a host file run with an argument vector and an
// environment, no shell; the child dies with the program (it gets SIGKILL
// when the program is gone, however the program ended).  In the child every descriptor but
// 0, 1, 2 and `keep_fd` is closed (`keep_fd` also loses close-on-exec); when
// `stdio_fd` is given it becomes the child's 0 and 1, `stderr_fd` its 2; a
// non-empty `cwd` is the child's working directory.  The child gets the
// signal mask and dispositions noted at program start: SIG_DFL for those
// that were default, SIG_IGN for those that were ignored (the program
// ignores none but kIgnoredByProgram itself).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/posix/process/start_signals.h"

namespace qx {

struct SpawnRequest {
  std::string file;               // host path; also argv[0]
  std::vector<std::string> args;  // argv[1..]
  std::vector<std::string> env;   // NAME=value
  int keep_fd = -1;
  int stdio_fd = -1;
  const StartSignals* start = nullptr;
  int stderr_fd = -1;
  std::string cwd;
};

// 0 and the child's pid, or the errno that kept it from starting (a child
// whose exec failed has been reaped already).
int SpawnChild(const SpawnRequest& req, pid_t* pid);

}  // namespace qx
