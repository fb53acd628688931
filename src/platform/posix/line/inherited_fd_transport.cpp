// The caller on an inherited descriptor (fd:N), used both ways: a socket or
// a terminal that the host passes the door.  The descriptor stays open, and
// a transfer program that is not relayed inherits it too.
#include <charconv>

#include "platform/posix/line/fd_transport.h"
#include "platform/posix/line/line_kinds.h"

namespace qx {
namespace {

bool Claims(std::string_view head) {
  return head.starts_with("fd:");
}

bool Read(std::string_view head, LineSpec* line, std::string* error) {
  std::string_view digits = head.substr(3);
  int fd = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  if (digits.empty() || digits.front() == '-' || digits.front() == '+' || ec != std::errc() ||
      end != digits.data() + digits.size() || fd < 0) {
    if (error) *error = "\"" + std::string(head) + "\": fd: needs a descriptor number, 0 or more";
    return false;
  }
  line->fd = fd;
  return true;
}

bool Open(const LineSpec& line, LineFds* fds, std::string*) {
  fds->in = fds->out = line.fd;
  return true;
}

ChildLine Child(const LineSpec& line, const LineFds&) {
  return {.keep_fd = line.fd, .setting = ""};
}

std::unique_ptr<Transport> Make(const LineSpec& line, const LineFds&) {
  return MakeFdTransport(line.fd, line.fd, "fd:" + std::to_string(line.fd));
}

}  // namespace

const LineSpec::Kind LineSpec::Kind::kFd = {
    .syntax = "fd:N",
    .claims = Claims,
    .read = Read,
    .open = Open,
    .child = Child,
    .transport = Make,
};

}  // namespace qx
