// A machine for the launcher's tests: the test machine with its DOS behind
// the probe of fakes/probes.h, and an expanded memory that can be swapped
// for the real memfd one.  The launcher's state lives in the arena, as in
// the program.
#pragma once

#include "fakes/probes.h"
#include "fakes/test_machine.h"
#include "platform/posix/memory/memfd_ems.h"
#include "swap/swap.h"

namespace qx {

struct SwapRig {
  explicit SwapRig(ExpandedMemory* ems_override = nullptr, bool uncuttable = false)
      : probe(tm.dos),
        ems(ems_override ? *ems_override : static_cast<ExpandedMemory&>(tm.ems)),
        memory(tm.memory),
        m{probe,    tm.console, tm.keys, tm.clock, tm.wait, tm.caller,
          tm.child, ems,        memory,  tm.chain, tm.env,  tm.signals},
        s(*new (tm.memory.Allocate(sizeof(SwapState), alignof(SwapState))) SwapState()),
        l{m, s} {
    memory.cut_ok = !uncuttable;
  }

  uint8_t* base() { return tm.memory.base(); }
  // The end address for a region of n bytes.
  const uint8_t* End(size_t n) { return base() + n; }
  std::string SwapFile() const { return tm.dir.Sub("QUENDRIX.$$$"); }

  TestMachine tm;
  ProbeDos probe;
  ExpandedMemory& ems;
  StubbornMemory memory;
  Machine m;
  SwapState& s;
  SwapLauncher l;
};

}  // namespace qx
