// The caller on standard input and output (fds 0 and 1): a pipe, a pty or
// a socket, the way a host starts a door.  The default line, "stdio".
#include <unistd.h>

#include "platform/posix/line/fd_transport.h"
#include "platform/posix/line/line_kinds.h"

namespace qx {
namespace {

bool Claims(std::string_view head) {
  return head == "stdio";
}

bool Read(std::string_view, LineSpec*, std::string*) {
  return true;
}

bool Open(const LineSpec&, LineFds* fds, std::string*) {
  fds->in = STDIN_FILENO;
  fds->out = STDOUT_FILENO;
  return true;
}

ChildLine Child(const LineSpec&, const LineFds&) {
  return {};  // the child's own 0 and 1 are the line
}

std::unique_ptr<Transport> Make(const LineSpec&, const LineFds&) {
  return MakeFdTransport(STDIN_FILENO, STDOUT_FILENO, "stdio");
}

}  // namespace

const LineSpec::Kind LineSpec::Kind::kStdio = {
    .syntax = "stdio",
    .claims = Claims,
    .read = Read,
    .open = Open,
    .child = Child,
    .transport = Make,
};

}  // namespace qx
