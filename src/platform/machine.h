// The machine the program runs on: every service of the DOS PC it was made
// for, handed in as one object.  main() builds the host machine
// (host/host_machine.h); tests build a test machine with a virtual clock, a
// scripted caller and a scripted keyboard over real files.
#pragma once

#include "platform/child.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/ems.h"
#include "platform/environment.h"
#include "platform/exit_chain.h"
#include "platform/fossil.h"
#include "platform/input_wait.h"
#include "platform/keyboard.h"
#include "platform/memory_block.h"
#include "platform/monitor.h"
#include "platform/signals.h"

namespace qx {

struct Machine {
  Dos& dos;
  Console& console;
  Keyboard& keyboard;
  Clock& clock;
  InputWait& input_wait;
  Fossil& fossil;
  ChildRunner& child;
  ExpandedMemory& ems;
  MemoryBlock& memory;
  ExitChain& exit_chain;
  Environment& env;
  Signals& signals;
  Monitor& monitor = NoMonitor();  // the host sets up a real one when asked to
};

// Ends the run through the exit chain when SIGTERM or SIGINT has arrived.
void CheckTerminateRequest(Machine& m);

}  // namespace qx
