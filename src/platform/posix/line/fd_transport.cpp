// FdTransport (see fd_transport.h).
#include "platform/posix/line/fd_transport.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/posix/host/host_util.h"

namespace qx {
namespace {

// Bytes per write to a blocking terminal when no non-blocking reopen was
// possible: below the terminal's wake-up mark, so POLLOUT means room.
constexpr size_t kTerminalChunk = 256;
// Bounds one ReadAvailable call, so a sender that keeps supplying small pieces cannot hold the
// caller in the loop.
constexpr int kMaxReadsPerPoll = 16;

// poll() on one descriptor; the revents, 0 for none yet (or a signal).
short PollOne(int fd, short events, int timeout_ms) {
  struct pollfd p = {fd, events, 0};
  int r = ::poll(&p, 1, timeout_ms);
  return r > 0 ? p.revents : 0;
}

bool Transient(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// A second file description of fd's terminal, non-blocking, for writing.
// Not for a pty master: opening that again would make a new pty.
int ReopenNonBlocking(int fd) {
  int pty_number = 0;
  if (::ioctl(fd, TIOCGPTN, &pty_number) == 0) return -1;
  // Opening through /proc makes a new file description with its own flags; O_NONBLOCK set on a dup
  // would also change the description shared with other holders.
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

// Sockets are recognised before isatty is asked. A character device that is no terminal, such as
// /dev/null, ends as kOther, and so does a descriptor that fstat refuses.
FdKind KindOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return FdKind::kOther;
  if (S_ISSOCK(st.st_mode)) return FdKind::kSocket;
  if (::isatty(fd)) return FdKind::kTerminal;
  if (S_ISFIFO(st.st_mode)) return FdKind::kPipe;
  if (S_ISREG(st.st_mode)) return FdKind::kFile;
  return FdKind::kOther;
}

const char* KindName(FdKind kind) {
  switch (kind) {
    case FdKind::kSocket:
      return "socket";
    case FdKind::kTerminal:
      return "terminal";
    case FdKind::kPipe:
      return "pipe";
    case FdKind::kFile:
      return "file";
    case FdKind::kOther:
      break;
  }
  return "device";
}

FdTransport::~FdTransport() {
  Detach();
}

// Both descriptors are checked before a member is set or a terminal's mode changed, so a failure
// leaves nothing to undo.
bool FdTransport::Attach(int in, int out, std::string* error) {
  for (int fd : {in, out}) {
    if (::fcntl(fd, F_GETFD) < 0) {
      *error = "descriptor " + std::to_string(fd) + " is not open";
      return false;
    }
  }
  in_fd_ = in;
  out_fd_ = out;
  in_kind_ = KindOf(in);
  out_kind_ = KindOf(out);
  if (in_kind_ == FdKind::kTerminal) raw_in_.Enter(in);
  // Terminal settings belong to the device, not the descriptor, so when both sides are one
  // terminal raw_in_ covers it alone.
  if (out_kind_ == FdKind::kTerminal && !(in_kind_ == FdKind::kTerminal && SameTerminal(in, out))) {
    raw_out_.Enter(out);
  }
  write_fd_ = out;
  int flags = ::fcntl(out, F_GETFL);
  out_nonblocking_ = flags >= 0 && (flags & O_NONBLOCK);
  if (out_kind_ == FdKind::kTerminal && !out_nonblocking_) {
    int fd = ReopenNonBlocking(out);
    if (fd >= 0) {
      write_fd_ = fd;
      own_write_fd_ = true;
      out_nonblocking_ = true;
    }
  }
  struct termios t;
  int bits = 0;
  // Carrier is believed only from a terminal that has CLOCAL off and answers TIOCMGET; for
  // anything else CarrierDetect reports it present.
  dcd_reported_ = in_kind_ == FdKind::kTerminal && ::tcgetattr(in, &t) == 0 &&
                  !(t.c_cflag & CLOCAL) && ::ioctl(in, TIOCMGET, &bits) == 0;
  return true;
}

void FdTransport::Detach() {
  raw_out_.Restore();
  raw_in_.Restore();
  // Only the descriptor reopened by Attach is closed here; in and out stay open for their owner.
  // Clearing the flag keeps a second Detach, as from the destructor after Close, from closing that
  // number again.
  if (own_write_fd_) ::close(write_fd_);
  own_write_fd_ = false;
  in_fd_ = out_fd_ = write_fd_ = -1;
}

bool FdTransport::ReadAvailable(char* buf, size_t max, size_t* got) {
  *got = 0;
  // False means the line has ended or failed, though *got may still count bytes read earlier in
  // this call; true with *got at 0 means nothing has come yet.
  if (in_fd_ < 0) return false;
  for (int i = 0; i < kMaxReadsPerPoll && *got < max; ++i) {
    // A socket is read without waiting; anything else (which may be
    // blocking) once poll() says it has bytes.
    if (in_kind_ != FdKind::kSocket) {
      short ev = PollOne(in_fd_, POLLIN, 0);
      // POLLIN is tested before the hangup bits, so bytes left behind by a closed writer are read
      // before the end is reported.
      if (!(ev & POLLIN)) return (ev & (POLLHUP | POLLERR | POLLNVAL)) == 0;
    }
    char* at = buf + *got;
    const size_t want = max - *got;
    ssize_t n = in_kind_ == FdKind::kSocket ? ::recv(in_fd_, at, want, MSG_DONTWAIT)
                                            : ::read(in_fd_, at, want);
    if (n <= 0) return n < 0 && Transient(errno);  // 0: end of file; EIO, ECONNRESET...
    *got += static_cast<size_t>(n);
  }
  return true;
}

ssize_t FdTransport::WriteSome(std::string_view bytes) {
  size_t n = bytes.size();
  if (out_kind_ == FdKind::kSocket) {
    return ::send(write_fd_, bytes.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  if (!out_nonblocking_) {
    // With a blocking terminal, 1000 bytes go as 256, 256, 256 and 232, with a poll before each. A
    // blocking pipe takes at most PIPE_BUF, the room POLLOUT promises, so the write does not
    // stall.
    if (out_kind_ == FdKind::kTerminal && n > kTerminalChunk) n = kTerminalChunk;
    if (out_kind_ != FdKind::kFile && n > PIPE_BUF) n = PIPE_BUF;
  }
  return ::write(write_fd_, bytes.data(), n);
}

bool FdTransport::Write(std::string_view bytes, int timeout_ms, size_t* written) {
  *written = 0;
  if (write_fd_ < 0) return false;
  // A socket or non-blocking descriptor says itself when it is full.
  bool try_first = timeout_ms == 0 && (out_kind_ == FdKind::kSocket || out_nonblocking_);
  while (*written < bytes.size()) {
    if (!try_first) {
      // The time-out applies only until the first bytes are taken; later rounds just ask whether
      // there is room. A full output returns true with *written short, and the caller still holds
      // the rest.
      short ev = PollOne(write_fd_, POLLOUT, *written == 0 ? timeout_ms : 0);
      if (ev & (POLLERR | POLLHUP | POLLNVAL)) return false;
      if (!(ev & POLLOUT)) return true;
    }
    ssize_t n = WriteSome(bytes.substr(*written));
    if (n < 0) return Transient(errno);  // EPIPE, EIO, ECONNRESET...
    if (n == 0) return true;
    *written += static_cast<size_t>(n);
  }
  return true;
}

size_t FdTransport::Unsent() {
  int queued = 0;
  if (out_fd_ < 0) return 0;
  // Each kind has its own queue request; for a pipe, FIONREAD counts what the reader has not yet
  // taken. Files and other devices report 0, as does a failed request.
  unsigned long request = out_kind_ == FdKind::kSocket     ? SIOCOUTQ
                          : out_kind_ == FdKind::kPipe     ? FIONREAD
                          : out_kind_ == FdKind::kTerminal ? TIOCOUTQ
                                                           : 0;
  if (request == 0 || ::ioctl(out_fd_, request, &queued) != 0 || queued < 0) return 0;
  return static_cast<size_t>(queued);
}

bool FdTransport::CarrierDetect() {
  if (!dcd_reported_) return true;
  int bits = 0;
  // A failed query counts as carrier present, so a passing ioctl error does not look like a
  // hangup.
  if (::ioctl(in_fd_, TIOCMGET, &bits) != 0) return true;
  return (bits & TIOCM_CAR) != 0;
}

std::string FdTransport::Describe() const {
  if (in_kind_ == out_kind_) return Name() + " (" + KindName(in_kind_) + ")";
  return Name() + " (" + KindName(in_kind_) + " in, " + KindName(out_kind_) + " out)";
}

namespace {

// Holds the descriptor numbers until Open hands them to Attach, so constructing it touches no
// terminal. Both numbers may be the same, as for a device line.
class NamedFdTransport final : public FdTransport {
 public:
  NamedFdTransport(int in, int out, std::string name)
      : in_(in), out_(out), name_(std::move(name)) {}
  bool Open(std::string* error) override { return Attach(in_, out_, error); }
  void Close() override { Detach(); }

 private:
  std::string Name() const override { return name_; }
  int in_, out_;
  std::string name_;
};

}  // namespace

std::unique_ptr<Transport> MakeFdTransport(int in, int out, std::string name) {
  return std::make_unique<NamedFdTransport>(in, out, std::move(name));
}

}  // namespace qx
