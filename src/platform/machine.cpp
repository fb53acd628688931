/*
 * Ends the run on a termination signal and supplies the monitor that ignores its calls.
 */
#include "platform/machine.h"

namespace qx {
namespace {

class NullMonitor final : public Monitor {
 public:
  void SetCaller(std::string_view, int) override {}
  void SetTimeEnds(int64_t) override {}
  void SetActivity(Activity, int, int) override {}
};

}  // namespace

Monitor& NoMonitor() {
  static NullMonitor none;  // keeps nothing
  return none;
}

void CheckTerminateRequest(Machine& m) {
  int sig = m.signals.TerminateRequest();
  // Halt does not return; SIGTERM (15) gives exit code 143.
  if (sig != 0) Halt(m.exit_chain, static_cast<uint8_t>(128 + sig));
}

}  // namespace qx
