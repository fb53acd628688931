// The caller on a device (a serial line or a pty) named by its absolute
// path, opened once when the line is; the line keeps it open.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/line/fd_transport.h"
#include "platform/posix/line/line_kinds.h"

namespace qx {
namespace {

bool Claims(std::string_view head) {
  return head.starts_with("/") && head.size() > 1;
}

bool Read(std::string_view head, LineSpec* line, std::string*) {
  line->path = std::string(head);
  return true;
}

// Non-blocking only while opening (a modem line without carrier would hold
// the open); then a plain descriptor of our own, as an inherited one is,
// which a transfer program can be given as it is.
bool Open(const LineSpec& line, LineFds* fds, std::string* error) {
  int fd = ::open(line.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fds->own = fds->in = fds->out = fd;
  return true;
}

// The child opens the same path itself.
ChildLine Child(const LineSpec&, const LineFds&) {
  return {};
}

std::unique_ptr<Transport> Make(const LineSpec& line, const LineFds& fds) {
  return MakeFdTransport(fds.own, fds.own, line.path);
}

}  // namespace

const LineSpec::Kind LineSpec::Kind::kDevice = {
    .syntax = "an absolute device path",
    .claims = Claims,
    .read = Read,
    .open = Open,
    .child = Child,
    .transport = Make,
};

}  // namespace qx
