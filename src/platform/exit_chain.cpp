/*
 * Runs the exit procedures one at a time and ends the run by throwing RunEnd.
 */
#include "platform/exit_chain.h"

namespace qx {

void ExitChain::Run() {
  while (current_) {
    ExitProc p = current_;
    // Cleared before the call, so a predecessor that the procedure puts back survives for the next
    // pass.
    current_ = ExitProc{};
    p.fn(p.ctx);
  }
}

void Halt(ExitChain& chain, uint8_t code) {
  chain.Run();
  throw RunEnd{code, true};
}

void HaltNow(uint8_t code) {
  throw RunEnd{code, false};
}

}  // namespace qx
