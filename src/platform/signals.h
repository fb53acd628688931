// The host's signals as the program sees them.  SIGHUP marks the carrier
// lost (the FOSSIL driver reports it); SIGTERM and SIGINT ask for an orderly
// end, which the program takes at its next wait (DoorWaitKey's passes, the
// child wait, the file copy loop) through Halt.  SIGPIPE is ignored.
#pragma once

namespace qx {

class Signals {
 public:
  virtual ~Signals() = default;
  virtual bool HangupSeen() = 0;       // SIGHUP has arrived (stays true)
  virtual int TerminateRequest() = 0;  // SIGTERM/SIGINT number, or 0
};

}  // namespace qx
