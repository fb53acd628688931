// HostFossil: the line driver on the host.  FOSSIL port p is serial port
// COM(p+1).  Built on the run's CallerLine, it serves that line's port with
// the line's own transport (one of line_kinds.h, with telnet/utf8) and
// no other port.  A port is opened at Init (04h) and let go at Deinit
// (05h), Restore() or destruction, each of which first sends what is queued
// and puts a terminal's settings back; the port follows the queueing and
// carrier rules of LinePort (line_port.h).
//
// The host's input wait: poll WaitFd() for POLLIN and, while WantsWrite(),
// OutputFd() for POLLOUT, then call Drain() (or Status) to move the bytes.
// Both give -1 once the carrier is lost, so a dead line cannot spin a wait.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "platform/fossil.h"
#include "platform/posix/line/line_port.h"
#include "platform/signals.h"

namespace qx {

class CallerLine;

class HostFossil final : public Fossil {
 public:
  static constexpr size_t kPorts = 8;

  // `line` outlives the driver.  stall: how long queued output may wait
  // for a caller who takes nothing before the carrier counts as lost.
  HostFossil(const CallerLine& line, Signals& signals,
             std::chrono::milliseconds stall = std::chrono::milliseconds(kLineStallMs));
  ~HostFossil() override;
  HostFossil(const HostFossil&) = delete;
  HostFossil& operator=(const HostFossil&) = delete;

  // Every open port: queue sent, terminal settings back, line let go.
  void Restore();
  // Every byte the program transmits from now on (before the line codec) is
  // also written to fd; -1 stops it.  The caller owns fd.
  void SetTranscript(int fd);

  void Transmit(uint16_t port, uint8_t ch) override;
  uint8_t Receive(uint16_t port) override;
  uint16_t Status(uint16_t port) override;
  uint16_t Init(uint16_t port) override;
  void Deinit(uint16_t port) override;
  const char* DriverIdent(uint16_t port) override;
  void Drain() override;
  bool TransmitRoom(uint16_t port) override;
  bool TransmitEmpty(uint16_t port) override;
  int WaitFd() const override;

  // Output is waiting for the caller to take it.
  bool WantsWrite() const;
  // The descriptor to poll for POLLOUT while WantsWrite(), or -1.
  int OutputFd() const;
  // Why the last Init could not open its port (empty when it could).
  const std::string& error() const { return error_; }

 private:
  LinePort* Port(uint16_t port) const;
  void FlushTranscript();

  const CallerLine& line_;
  Signals& signals_;
  int64_t stall_ms_;
  std::array<std::unique_ptr<LinePort>, kPorts> ports_;
  int transcript_fd_ = -1;
  std::string transcript_;
  std::string error_;
  std::string closed_ident_;
};

}  // namespace qx
