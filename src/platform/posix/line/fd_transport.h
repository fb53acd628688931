// FdTransport: the I/O shared by every transport, over one descriptor for
// input and one for output (often the same).  The kind of each is found at
// attach time and decides how a write is kept from blocking on a descriptor
// that is itself blocking:
//   socket    send(MSG_DONTWAIT | MSG_NOSIGNAL), which leaves the flags alone
//   terminal  writes through a second, non-blocking open of the same
//             terminal (its own file description); failing that, small
//             chunks after POLLOUT
//   pipe      at most PIPE_BUF bytes after POLLOUT (these always fit)
// Input is read only after poll() reports it, or from a socket with
// MSG_DONTWAIT.  Terminals are put in raw mode at
// attach and back at detach.  A serial line reports DCD when modem control
// is on (CLOCAL clear) and TIOCMGET works there; ptys do not.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/posix/line/raw_terminal.h"
#include "platform/posix/line/transport.h"

namespace qx {

enum class FdKind { kSocket, kTerminal, kPipe, kFile, kOther };

FdKind KindOf(int fd);
const char* KindName(FdKind kind);

class FdTransport : public Transport {
 public:
  ~FdTransport() override;
  bool ReadAvailable(char* buf, size_t max, size_t* got) override;
  size_t Unsent() override;
  bool Write(std::string_view bytes, int timeout_ms, size_t* written) override;
  bool CarrierDetect() override;
  int in_fd() const override { return in_fd_; }
  int out_fd() const override { return write_fd_; }
  std::string Describe() const override;

 protected:
  // The name of the line in Describe(), e.g. "stdio".
  virtual std::string Name() const = 0;
  // Starts using in and out (both open); false and a reason when not.
  bool Attach(int in, int out, std::string* error);
  // Terminal settings back, own helper descriptors closed; in and out stay.
  void Detach();

 private:
  ssize_t WriteSome(std::string_view bytes);

  int in_fd_ = -1;
  int out_fd_ = -1;
  int write_fd_ = -1;  // out_fd_ or a non-blocking reopen of its terminal
  bool own_write_fd_ = false;
  bool out_nonblocking_ = false;
  bool dcd_reported_ = false;
  FdKind in_kind_ = FdKind::kOther;
  FdKind out_kind_ = FdKind::kOther;
  RawTerminal raw_in_;
  RawTerminal raw_out_;
};

// The transport over in and out (both open, and kept open: the host's or
// the line's own), named in Describe() as `name`: every kind of line whose
// bytes are a descriptor's.
std::unique_ptr<Transport> MakeFdTransport(int in, int out, std::string name);

}  // namespace qx
