// The relay between the caller's line and a child that got one end of a
// socket pair instead of the raw connection (telnet or utf8 lines).  Bytes
// from the caller go through the line codec's Decode to the child, the
// child's bytes through Encode to the caller; with a binary codec that only
// takes out and puts back the telnet escapes.  The caller's descriptors are
// never made non-blocking (the host shares their flags): they are polled
// and moved in chunks of at most 64 KiB; the relay's own socket end is
// non-blocking.  When the caller's side ends, the child's input is shut.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "platform/caller_line.h"
#include "platform/posix/line/line_codec.h"

namespace qx {

class LineRelay {
 public:
  LineRelay(int caller_in, int caller_out, int child_sock, LineCodec& codec);

  // Adds the descriptors to wait for; Service() then moves what they allow.
  void AddPollFds(std::vector<pollfd>* fds);
  void Service(const std::vector<pollfd>& fds);
  // After the child ended: takes what it left in the socket and hands it to
  // the caller, waiting at most `timeout_ms` for the caller to take it.
  void Finish(int timeout_ms);

 private:
  void ReadCaller();
  void ReadChild();
  void WriteCaller();
  void WriteChild();
  void CallerGone();

  int caller_in_, caller_out_, sock_;
  LineCodec& codec_;
  std::string to_child_, to_caller_;
  std::string buf_;  // one read's bytes
  bool caller_open_ = true;
  bool child_open_ = true;
  bool child_input_shut_ = false;
  bool caller_out_socket_ = false;  // sent to without waiting
  int idx_caller_in_ = -1, idx_caller_out_ = -1, idx_sock_ = -1;
};

}  // namespace qx
