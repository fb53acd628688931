// The signal dispositions and mask the program was started with, noted
// before the program installs its own handlers, so that a child can be
// started with them (what a DOS program does by putting its interrupt
// vectors back before running a child).  For each signal of kChildSignals:
// whether it was ignored at start (SIG_IGN) or left at its default.
#pragma once

#include <signal.h>

#include <array>

namespace qx {

inline constexpr std::array<int, 14> kChildSignals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                                                      SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP,
                                                      SIGTTIN, SIGTTOU, SIGCHLD, SIGXCPU};

struct StartSignals {
  std::array<bool, kChildSignals.size()> ignored{};
  sigset_t mask;

  // Notes the current dispositions and mask of the calling thread.
  static StartSignals Record();
};

}  // namespace qx
