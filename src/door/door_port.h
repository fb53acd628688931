// The door layer's FOSSIL calls, in one place.  Every byte meant for the
// caller passes through SendToCaller; the status poll, the receive and the
// drain of the driver's transmit queue are here too.  None of these checks
// LocalMode: their callers do, so that local mode makes no FOSSIL call.
#pragma once

#include <cstdint>

#include "door/door.h"

namespace qx {

// FOSSIL 01h: queues one byte for the caller.  While the driver's transmit
// buffer is full (the caller is behind) it waits first, as FOSSIL's
// transmit with wait does, ending the run through TimeOutHook when the
// caller's time runs out meanwhile; a lost carrier or a caller who takes
// nothing for the stall time empties the buffer and ends the wait.
void SendToCaller(Door& d, uint8_t ch);
// The caller's line end: 13, then 10.
void SendLineEnd(Door& d);
// FOSSIL 03h: AH bit 0 data waiting (kFossilDataWaiting), AL bit 7 carrier
// (kFossilCarrier).
uint16_t PortStatus(Door& d);
// FOSSIL 02h: one received byte; only after PortStatus showed data waiting.
uint8_t PortReceive(Door& d);
// Lets the queued bytes reach the caller before a pause or the end of the
// run; nothing in local mode.
void FlushToCaller(Door& d);
// Everything transmitted has gone out to the caller (always in local mode).
bool CallerHasOutput(Door& d);
// A pause of `ms` milliseconds, with what is queued sent first.
void DoorDelay(Door& d, int ms);

}  // namespace qx
