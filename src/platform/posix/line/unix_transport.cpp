// The caller on a Unix-domain stream socket that the door connects to
// (unix:PATH, PATH absolute), as a BBS host that serves its lines on a local
// socket gives them.  The connection is made once, when the line is opened,
// and kept open by the line.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/line/fd_transport.h"
#include "platform/posix/line/line_kinds.h"

namespace qx {
namespace {

constexpr std::string_view kPrefix = "unix:";
constexpr size_t kMaxPath = sizeof(sockaddr_un::sun_path) - 1;

bool Claims(std::string_view head) {
  return head.starts_with(kPrefix);
}

bool Read(std::string_view head, LineSpec* line, std::string* error) {
  std::string_view path = head.substr(kPrefix.size());
  std::string wrong = path.size() < 2 || path.front() != '/' ? "needs an absolute socket path"
                      : path.size() > kMaxPath
                          ? "takes a path of at most " + std::to_string(kMaxPath) + " bytes"
                          : "";
  if (!wrong.empty()) {
    if (error) *error = "\"" + std::string(head) + "\": unix: " + wrong;
    return false;
  }
  line->path = std::string(path);
  return true;
}

// Connects without waiting: a listener whose queue is full refuses at once
// rather than holding the door's start.  Then a plain blocking descriptor,
// as a device's is.
bool Open(const LineSpec& line, LineFds* fds, std::string* error) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, line.path.data(), line.path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    *error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fds->own = fds->in = fds->out = fd;
  return true;
}

// The child cannot connect again (the host would see a second caller): it
// inherits the door's connection, named as an inherited descriptor.
ChildLine Child(const LineSpec&, const LineFds& fds) {
  return {.keep_fd = fds.own, .setting = "fd:" + std::to_string(fds.own)};
}

std::unique_ptr<Transport> Make(const LineSpec& line, const LineFds& fds) {
  return MakeFdTransport(fds.own, fds.own, std::string(kPrefix) + line.path);
}

}  // namespace

const LineSpec::Kind LineSpec::Kind::kUnix = {
    .syntax = "unix:PATH",
    .claims = Claims,
    .read = Read,
    .open = Open,
    .child = Child,
    .transport = Make,
};

}  // namespace qx
