// Noting the start-up signal dispositions; see start_signals.h.
#include "platform/posix/process/start_signals.h"

namespace qx {

// Each query passes a null new action or mask, so taking the record changes nothing. It must run
// before the program installs handlers, or it would note those instead.
StartSignals StartSignals::Record() {
  StartSignals s;
  for (size_t i = 0; i < kChildSignals.size(); ++i) {
    struct sigaction old = {};
    sigaction(kChildSignals[i], nullptr, &old);
    s.ignored[i] = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
    if (kChildSignals[i] == SIGCHLD) {
      s.children_unseen = old.sa_handler == SIG_IGN || (old.sa_flags & SA_NOCLDWAIT);
    }
  }
  sigprocmask(SIG_SETMASK, nullptr, &s.mask);
  return s;
}

// A signal outside kChildSignals was never recorded and gives false, the same answer as one left
// at its default.
bool StartSignals::Ignored(int sig) const {
  for (size_t i = 0; i < kChildSignals.size(); ++i) {
    if (kChildSignals[i] == sig) return ignored[i];
  }
  return false;
}

}  // namespace qx
