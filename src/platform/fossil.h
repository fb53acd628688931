// The FOSSIL serial driver (interrupt 14h) with the six functions the door
// layer calls.  Port numbers are FOSSIL's: 0 = the first serial port, whose
// transport is the machine setting QUENDRIX_COM1.
//
//   01h Transmit      queue one byte for the caller (drained at every poll,
//                     wait and end; see posix/line/host_fossil.h)
//   02h Receive       one received byte; only after Status showed data
//   03h Status        AH bit 0 (0x0100): data waiting; AL bit 7 (0x0080):
//                     carrier detected
//   04h Init          answers 0x1954 when a driver is there
//   05h Deinit
//   1Bh DriverIdent   the identification text (zero-terminated)
#pragma once

#include <cstdint>

namespace qx {

constexpr uint16_t kFossilSignature = 0x1954;
constexpr uint16_t kFossilDataWaiting = 0x0100;
constexpr uint16_t kFossilCarrier = 0x0080;

class Fossil {
 public:
  virtual ~Fossil() = default;
  virtual void Transmit(uint16_t port, uint8_t ch) = 0;
  virtual uint8_t Receive(uint16_t port) = 0;
  virtual uint16_t Status(uint16_t port) = 0;
  virtual uint16_t Init(uint16_t port) = 0;
  virtual void Deinit(uint16_t port) = 0;
  // The driver information block's identification pointer (1Bh): a
  // zero-terminated text that stays valid while the driver lives.
  virtual const char* DriverIdent(uint16_t port) = 0;
  // Sends what is queued as far as the caller takes it now.
  virtual void Drain() = 0;
  // The transmit buffer is bounded, as a FOSSIL driver's is (status bits
  // 5 and 6 of AH): TransmitRoom says one more byte fits without Transmit
  // having to wait, TransmitEmpty that everything transmitted has gone out
  // to the caller.  Both are true once the carrier is lost (what was queued
  // is dropped then).  Neither is a FOSSIL call of the program's own.
  virtual bool TransmitRoom(uint16_t port) {
    (void)port;
    return true;
  }
  virtual bool TransmitEmpty(uint16_t port) {
    (void)port;
    return true;
  }
  // A descriptor that becomes readable when a caller byte (or a hang-up) may
  // be there, or -1.
  virtual int WaitFd() const { return -1; }
};

}  // namespace qx
