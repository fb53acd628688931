// What the fuzz targets share: one test machine per process (its files in a
// temporary directory mapped as drive C, removed at exit), and per input a
// fresh set of the light services (virtual clock, scripted keyboard, memory
// caller line, headless console) over it, so that no input sees another's
// state.  Times are the virtual clock's milliseconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/door.h"
#include "fakes/memory_fossil.h"
#include "fakes/scripted_keyboard.h"
#include "fakes/test_machine.h"
#include "fakes/virtual_clock.h"
#include "platform/posix/console/screen_console.h"

namespace qx {

// The process-wide part: drive C, child stand-in, EMS, arena, environment.
TestMachine& FuzzHost();

// One input's machine.  The exit chain is emptied at construction.
struct FuzzSession {
  FuzzSession();
  TestMachine& host;
  VirtualClock clock;
  VirtualInputWait wait;
  ScriptedKeyboard keys;
  MemoryFossil caller;
  ScreenConsole console;
  Machine m;
};

// A door set up on a remote line at 2400 bps (or locally when `local`),
// with the carrier loss left to the caller of the door, as the main sequence
// leaves it once the door is running.
struct FuzzDoor {
  explicit FuzzDoor(bool local = false, bool ansi = true);
  FuzzSession session;
  DoorState state;
  Door d;
};

// Aborts with a message when `ok` is false: an invariant the target checks.
void FuzzCheck(bool ok, std::string_view what);
// The same for two byte strings that must be equal; both are shown escaped.
void FuzzCheckEqual(std::string_view actual, std::string_view expected, std::string_view what);

}  // namespace qx
