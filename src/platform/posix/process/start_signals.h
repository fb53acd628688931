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

// The signals the program itself ignores (host_signals.cpp installs exactly
// these); every other one of kChildSignals it leaves as it found it or
// catches.  An ignored disposition survives an exec, a caught one becomes
// the default, so these and those ignored at start are all a child has to
// set before its exec.
inline constexpr std::array<int, 2> kIgnoredByProgram = {SIGPIPE, SIGXFSZ};

struct StartSignals {
  std::array<bool, kChildSignals.size()> ignored{};
  sigset_t mask;
  // SIGCHLD was ignored or had SA_NOCLDWAIT: children were reaped unseen.
  bool children_unseen = false;

  // Notes the current dispositions and mask of the calling thread.
  static StartSignals Record();
  // Whether `sig` (one of kChildSignals) was ignored at start.
  bool Ignored(int sig) const;
};

}  // namespace qx
