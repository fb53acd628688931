// The relay between the caller's line and a child that got one end of a
// socket pair instead of the raw connection (telnet or utf8 lines).  The
// caller's side is a LinePort over the line's own transport, as the door's
// output is, with a binary codec (telnet escapes taken out and put back,
// every other byte as it is) and the telnet answers in its bounded queue.
//
// Bounded both ways: the child is read only while the port's transmit
// queue has room (a caller behind on output holds the child back), and the
// caller only while the port's receive buffer has room, which the child
// empties (a child behind holds the caller back), and while the transmit
// queue is not full (a caller who asks for answers and reads none is held
// back too).  What is not read stays in the kernel, which pushes the sender
// back.  A caller who takes nothing for the stall time, or is gone, is lost
// as at a prompt: the child's output is then read and dropped, and once
// what the caller sent has gone to the child, the child's input is shut.
// The relay's own socket end is non-blocking.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/line/host_caller_line.h"
#include "platform/posix/line/line_port.h"
#include "platform/signals.h"

namespace qx {

class LineRelay {
 public:
  // `line` and `signals` outlive the relay; the port is opened here (a line
  // that cannot be opened counts as lost).
  LineRelay(const CallerLine& line, int child_sock, Signals& signals,
            int64_t stall_ms = kLineStallMs);
  ~LineRelay();
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  // Adds the descriptors to wait for; Service() then moves what they allow.
  void AddPollFds(std::vector<pollfd>* fds);
  void Service(const std::vector<pollfd>& fds);
  // After the child ended: takes what it left in the socket and hands it to
  // the caller, waiting at most `timeout_ms` for the caller to take it.
  void Finish(int timeout_ms);

 private:
  bool ReadChild();  // false: nothing more now, or the child's output ended
  void WriteChild();
  void ShutChildInputWhenDone();

  LinePort port_;
  int sock_;
  std::string buf_;  // one read's bytes from the child
  bool child_open_ = true;
  bool child_input_shut_ = false;
  int idx_caller_in_ = -1, idx_caller_out_ = -1, idx_sock_ = -1;
};

}  // namespace qx
