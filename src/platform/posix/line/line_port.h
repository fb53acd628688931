// LinePort: one serial port of the line driver: its transport, its codec,
// the program's bytes waiting to go out and the caller's bytes received.
// The door's own output goes through one (the FOSSIL stand-in's), and so
// does a transfer program's while the child runner relays it (LineRelay):
// every byte to and from the caller takes this path.
//
// Both buffers are bounded, like a FOSSIL driver's (a relay's are larger,
// for throughput, and its codec binary).  The receive buffer holds at most
// kReceiveBuffer of the caller's bytes: while it is full the
// line is not read, so the kernel pushes the sender back (TCP, the pty) and
// memory stays flat whatever the caller sends.  The transmit queue takes
// about kTransmitBuffer bytes (the program's and the codec's own telnet
// answers); while it is full the line is not read either, and a byte
// queued into a full buffer waits for room (the door waits before that,
// watching the caller's time).  Output is sent without a system call per
// byte, as far as the caller takes it, whenever the port is flushed or
// polled; at Close it is sent with waiting.
//
// The carrier is lost on end of file, EIO, ECONNRESET, EPIPE, hang-up or
// error on the line, SIGHUP, a serial line's DCD going down, or when output
// has waited stall_ms (monotonic clock) without the caller taking a byte,
// in the queue or in the kernel's own buffer where it tells.  Once lost it
// stays lost: queued output is dropped and the line is left alone, while
// bytes already received stay readable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/caller_line.h"
#include "platform/posix/host/host_util.h"
#include "platform/posix/line/line_codec.h"
#include "platform/posix/line/transport.h"
#include "platform/signals.h"

namespace qx {

// How long queued output may wait for a caller who takes nothing before
// the carrier counts as lost, unless a driver is told otherwise.
inline constexpr int64_t kLineStallMs = 60000;

class LinePort {
 public:
  // kDoor: the program's text, FOSSIL-sized buffers.  kRelay: a transfer
  // program's bytes, binary (telnet escapes only), larger buffers.
  enum class Use { kDoor, kRelay };

  // `transport`: the line's own (a CallerLine's).
  LinePort(const LineSpec& setup, Signals& signals, int64_t stall_ms,
           std::unique_ptr<Transport> transport, Use use = Use::kDoor);
  ~LinePort();
  LinePort(const LinePort&) = delete;
  LinePort& operator=(const LinePort&) = delete;

  // Opens the transport (raw mode for a terminal); false and a reason if
  // it cannot be used.
  bool Open(std::string* error);
  // Sends what is queued (waiting up to the stall limit, or 2 s once the
  // program was asked to end), puts the terminal back, lets go of the line.
  void Close();

  static constexpr size_t kReceiveBuffer = 4096;
  static constexpr size_t kTransmitBuffer = 4096;
  static constexpr size_t kRelayBuffer = 65536;

  // Queues one byte; waits while the transmit buffer is full.
  void Queue(char program_byte);
  // One more byte fits without waiting (or the carrier is lost).
  bool room();
  // Everything queued has been taken by the caller, as far as the kernel
  // tells (or the carrier is lost).
  bool drained();
  // Sends what the caller takes now.
  void Flush();
  // Flush, then reads what has arrived and checks the carrier.
  void Poll();
  // The carrier rules without moving any bytes: a hang-up, or output that
  // has waited the stall time.
  void CheckCarrier();
  // Sends what is queued, waiting for the caller until end_ms (monotonic)
  // or the stall limit; what is left then is dropped and the carrier lost.
  void SendAll(int64_t end_ms);

  // Bulk forms, for a relay.  Program bytes that fit the transmit queue now
  // (0 once the carrier is lost); Send queues them without waiting (the
  // caller checks the room first) and sends what the caller takes.
  size_t transmit_room() const;
  void Send(std::string_view program_bytes);
  // The received bytes not yet taken; Consume takes the first n of them.
  std::string_view received() const;
  void Consume(size_t n);
  // A Poll would read the line: the receive buffer has room and the
  // transmit queue is not full (its answers would have nowhere to go).
  bool wants_read() const;

  // false before Open and once lost.
  bool carrier() const { return open_ && !lost_; }
  bool data_waiting() const { return in_pos_ < in_.size(); }
  // The next received byte (0 when none).
  uint8_t Pop();
  bool wants_write() const;
  // -1 when there is nothing to wait for (not open or carrier lost).
  int in_fd() const;
  int out_fd() const;
  const std::string& ident() const { return ident_; }

 private:
  void Encode();
  void Encode(std::string_view program_bytes);
  void AddLine(std::string_view line_bytes);
  void Lose();
  void CheckStall(int64_t now);
  void WaitForRoom();
  size_t queued() const { return program_out_.size() + line_out_.size(); }
  size_t pending_in() const { return in_.size() - in_pos_; }

  LineSpec setup_;
  Signals& signals_;
  int64_t stall_ms_;
  Use use_;
  size_t receive_cap_;
  size_t transmit_cap_;
  std::unique_ptr<Transport> given_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<LineCodec> codec_;
  bool open_ = false;
  bool lost_ = false;
  std::string program_out_;    // queued program bytes, not yet encoded
  std::string line_out_;       // encoded, not yet taken by the caller
  int64_t waiting_since_ = 0;  // last progress of line_out_ or of the kernel's
  size_t unsent_ = 0;          // the kernel's untaken bytes at the last look
  std::string in_;             // received program bytes
  size_t in_pos_ = 0;
  std::vector<char> raw_;  // one poll's line bytes
  std::string ident_;
};

}  // namespace qx
