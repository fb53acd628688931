// Program termination.  The run-time's exit chain is one current exit
// procedure, as DOS Pascal programs keep it: a module that installs its own
// saves the previous one and puts it back when it runs, so the last installed
// runs first.  Halt(code) runs the chain until it is empty and then ends the
// run; HaltNow(code) ends it at once, without the chain (for the launcher's
// ends when the memory image cannot be restored).
//
// The end of the run is carried to main() (or to a test) as a RunEnd thrown
// from here: it unwinds to the one place that restores the terminal, writes
// the screen dump and returns the exit code.  Nothing else in the program
// throws, and nothing else ends the process.
#pragma once

#include <cstdint>

namespace qx {

struct ExitProc {
  void (*fn)(void* ctx) = nullptr;
  void* ctx = nullptr;
  explicit operator bool() const { return fn != nullptr; }
};

class ExitChain {
 public:
  ExitProc current() const { return current_; }
  void set_current(ExitProc p) { current_ = p; }
  // Runs the chain: takes the current procedure, clears it, calls it; again
  // until no procedure is left.
  void Run();

 private:
  ExitProc current_;
};

// What ends the run.  `chain_ran` is false for HaltNow.
struct RunEnd {
  uint8_t code;
  bool chain_ran;
};

[[noreturn]] void Halt(ExitChain& chain, uint8_t code);
[[noreturn]] void HaltNow(uint8_t code);

}  // namespace qx
