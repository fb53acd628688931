// The sysop's view of the node: what the door is doing, for whoever watches
// its local screen from elsewhere (see posix/monitor/monitor_server.h).  The
// program tells it who is on, how long the caller has left and which step
// of the run it is in; the screen itself reaches the watchers from the
// console.  With no monitor set up, NoMonitor() takes the calls and keeps
// nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace qx {

enum class Activity { kStarting, kTransfer, kUploads, kDescribing, kMoving, kDone };

class Monitor {
 public:
  virtual ~Monitor() = default;
  // The caller's name (CP437) and the node: the command line's port.
  virtual void SetCaller(std::string_view name, int node) = 0;
  // The caller's time runs out when the machine's steady clock
  // (Clock::SteadyMs) reads `steady_ms`; the time left is shown as the
  // status line shows it, in whole seconds rounded up.
  virtual void SetTimeEnds(int64_t steady_ms) = 0;
  // The step of the run; file and files count the uploads (1-based) while
  // one is described or moved, 0 otherwise.
  virtual void SetActivity(Activity activity, int file = 0, int files = 0) = 0;
};

// The monitor of a machine that publishes nothing.
Monitor& NoMonitor();

}  // namespace qx
