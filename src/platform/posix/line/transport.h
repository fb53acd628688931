// Transport: how one serial port's bytes reach the caller, over a line of
// one of the kinds of line_kinds.h (stdio, an inherited descriptor, a
// device the caller's line opened).  The run's CallerLine makes the one its
// setting names (CallerLine::MakeTransport, from the kind's row), for the
// FOSSIL stand-in and for the relay alike.  Nothing here
// waits unless a timeout is given, and inherited descriptors keep their
// flags (the host shares them): readiness comes from poll().
#pragma once

#include <string>
#include <string_view>

namespace qx {

class Transport {
 public:
  virtual ~Transport() = default;
  // Attaches or opens the line and puts a terminal in raw mode; false and a
  // one-line reason when the line cannot be used.
  virtual bool Open(std::string* error) = 0;
  // Puts the terminal settings back and lets go of the line (closing only
  // what Open opened).
  virtual void Close() = 0;
  // Reads what has arrived into buf, at most `max` bytes, without waiting;
  // *got says how much.  false: the line is gone (end of file, EIO,
  // ECONNRESET, hang-up or error); what was read before is still in buf.
  // What is not read stays in the kernel, which pushes the sender back.
  virtual bool ReadAvailable(char* buf, size_t max, size_t* got) = 0;
  // Writes as much of bytes as the line takes, waiting up to timeout_ms for
  // room first (0: not at all); *written says how much.  false: line gone.
  virtual bool Write(std::string_view bytes, int timeout_ms, size_t* written) = 0;
  // Bytes written but not yet taken by the far end, where the kernel tells
  // (a socket's unsent or unacknowledged bytes, a pipe's unread ones, a
  // serial line's output queue); 0 where it cannot tell (a pty).
  virtual size_t Unsent() = 0;
  // false when a serial line that reports its carrier (DCD) has lost it.
  virtual bool CarrierDetect() = 0;
  // The descriptors to poll for input and for room to write, or -1.
  virtual int in_fd() const = 0;
  virtual int out_fd() const = 0;
  // The line for the identification text, e.g. "fd:5 (socket)".
  virtual std::string Describe() const = 0;
};

}  // namespace qx
