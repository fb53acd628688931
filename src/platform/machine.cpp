#include "platform/machine.h"

namespace qx {

void CheckTerminateRequest(Machine& m) {
  int sig = m.signals.TerminateRequest();
  if (sig != 0) Halt(m.exit_chain, static_cast<uint8_t>(128 + sig));
}

}  // namespace qx
