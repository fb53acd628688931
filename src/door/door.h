// The door terminal layer: everything the caller sees and types once the
// door is set up.  DoorState is the layer's one record; it lives in the
// run-state arena, so it holds only plain data and procedure pointers.  The
// operations take a Door: the machine and that record.
//
// Output (door_output.cpp): DoorWrite, DoorWriteChar, RemoteWrite,
//   LocalNotice, DoorClearScreen, DoorSetColor, DoorBackOver.
// Port (door_fossil.cpp): FossilStart, FossilReadIdent, DoorShutdown and the
//   default CarrierLostHook; the FOSSIL calls themselves are in door_port.cpp,
//   through which every byte for the caller passes.
// Input (door_wait_key.cpp, door_read_line.cpp): DoorWaitKey with the time
//   and inactivity limits, DoorReadLine.
// Set-up (door_setup.cpp, status_line.cpp, door_clock.cpp): DoorSetup, the
//   status line and its fields, ClockSeconds.
#pragma once

#include <cstdint>

#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

struct Door;
using DoorHook = void (*)(Door& door);
using DoorKeyFilter = uint8_t (*)(Door& door, uint8_t ch, uint8_t extended);

constexpr int kNoForeground = -1;

struct DoorState {
  // Port (FOSSIL)
  uint16_t FossilPort = 0;
  bool LocalMode = true;
  bool HungUp = false;
  bool HaltOnCarrierLoss = true;
  ShortString DriverIdent;
  // Output
  bool LocalOutput = true, RemoteOutput = true, AnsiEnabled = false;
  int16_t CurrentForeground = kNoForeground;
  // Input and time limit
  bool RemoteInput = true;
  int16_t StatusRow = 0;
  int32_t StartSeconds = 0, EndSeconds = 0, LastKeySeconds = 0;
  int32_t MinutesLeft = 0;
  bool InactivityWarned = false;
  bool OneMinuteNotice = false;
  uint8_t ExtendedKey = 0, LastKey = 0;
  ShortString StatusText, AllowedChars;
  ShortString CallerName, TitleText, BaudText;
  DoorKeyFilter KeyFilter = nullptr;
  DoorHook InactivityHook = nullptr, TimeOutHook = nullptr, CarrierLostHook = nullptr;
  // ClockSeconds counts the machine's steady clock from the time of day of
  // its first reading: that time of day in ms minus the steady count then.
  int64_t ClockBaseMs = 0;
  bool ClockBaseSet = false;
};

struct Door {
  Machine& m;
  DoorState& s;
};

// Output and colour.
void DoorWrite(Door& d, const ShortString& text, int16_t line_ends);
void DoorWriteChar(Door& d, uint8_t ch);
void RemoteWrite(Door& d, const ShortString& text, int16_t line_ends);
void LocalNotice(Door& d, const ShortString& text, int16_t line_ends);
void DoorClearScreen(Door& d);
void DoorSetColor(Door& d, int16_t attr);
void DoorBackOver(Door& d, int16_t count, uint8_t fill);

// Port.
void FossilStart(Door& d);
void FossilReadIdent(Door& d);
[[noreturn]] void DoorShutdown(Door& d);
void DefaultCarrierLostHook(Door& d);

// Input and time limit.  The default hooks: the key filter returns the
// character unchanged (so an extended key gives 0); inactivity and time-out
// end the run through DoorShutdown.  DoorWaitKey returns 0 at once after the
// caller has hung up; a wait in which the carrier goes away (and does not
// end the run) ends with 0 unless a byte from the caller is still waiting.
uint8_t DoorWaitKey(Door& d);
ShortString DoorReadLine(Door& d, int16_t max_length, bool upper_case);
uint8_t DefaultKeyFilter(Door& d, uint8_t ch, uint8_t extended);
[[noreturn]] void DefaultInactivityHook(Door& d);
[[noreturn]] void DefaultTimeOutHook(Door& d);

// Set-up and the status line.
void DoorSetup(Door& d, int32_t port, int32_t baud, int32_t lock_baud, int32_t minutes,
               const ShortString& caller_name, const ShortString& title, bool ansi,
               int16_t status_row);
int32_t ClockSeconds(Door& d);
// The machine's steady milliseconds (Clock::SteadyMs) at which ClockSeconds
// reaches the end of the caller's time, EndSeconds.
int64_t TimeEndsSteadyMs(Door& d);
// Milliseconds until ClockSeconds next changes.
int ClockMsToNextSecond(Door& d);

}  // namespace qx
