// Waiting for input between polling passes.  The door's key wait makes its
// passes exactly as designed, but between two passes that found nothing it
// asks the machine to sleep until a caller byte or a local key may be there,
// or until `timeout_ms` has passed (the next whole second of the clock).
// The host machine sleeps in poll() on the port and the keyboard; the test
// machine advances its virtual clock.  Pending transmit bytes are drained
// first.
#pragma once

namespace qx {

class InputWait {
 public:
  virtual ~InputWait() = default;
  virtual void WaitForInput(int timeout_ms) = 0;
};

}  // namespace qx
