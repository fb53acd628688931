// The door layer's FOSSIL calls (see door_port.h).
#include "door/door_port.h"

namespace qx {

void SendToCaller(Door& d, uint8_t ch) {
  d.m.fossil.Transmit(d.s.FossilPort, ch);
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
