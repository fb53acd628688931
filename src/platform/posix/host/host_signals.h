// The host's signals.  Installed once at start-up, after the child runner
// has noted the dispositions the program was started with.  The handlers
// only set flags (the process's one piece of state outside the run-state
// arena, as a signal handler's must be): SIGHUP marks the carrier lost;
// SIGTERM and SIGINT ask for an orderly end.  SIGPIPE and SIGXFSZ are
// ignored, so a gone caller or a file-size limit shows up as a failed write
// instead of killing the process.
#pragma once

#include "platform/signals.h"

namespace qx {

class HostSignals final : public Signals {
 public:
  HostSignals();
  bool HangupSeen() override;
  int TerminateRequest() override;
};

}  // namespace qx
