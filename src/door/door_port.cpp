// The door layer's FOSSIL calls (see door_port.h).
#include "door/door_port.h"

namespace qx {
namespace {

// Sleeps until the caller may have taken some output or the clock's next
// whole second.
void AwaitCaller(Door& d) {
  CheckTerminateRequest(d.m);
  if (ClockSeconds(d) >= d.s.EndSeconds)
    (d.s.TimeOutHook ? d.s.TimeOutHook : DefaultTimeOutHook)(d);
  d.m.console.Present();
  d.m.input_wait.WaitForInput(ClockMsToNextSecond(d));
}

}  // namespace

void SendToCaller(Door& d, uint8_t ch) {
  while (!d.m.fossil.TransmitRoom(d.s.FossilPort)) AwaitCaller(d);
  d.m.fossil.Transmit(d.s.FossilPort, ch);
}

bool CallerHasOutput(Door& d) {
  return d.s.LocalMode || d.m.fossil.TransmitEmpty(d.s.FossilPort);
}

void SendLineEnd(Door& d) {
  SendToCaller(d, 13);
  SendToCaller(d, 10);
}

uint16_t PortStatus(Door& d) {
  return d.m.fossil.Status(d.s.FossilPort);
}

uint8_t PortReceive(Door& d) {
  return d.m.fossil.Receive(d.s.FossilPort);
}

void FlushToCaller(Door& d) {
  if (!d.s.LocalMode) d.m.fossil.Drain();
}

void DoorDelay(Door& d, int ms) {
  FlushToCaller(d);
  d.m.clock.Delay(ms);
}

}  // namespace qx
