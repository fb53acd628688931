// The caller on standard input and output (fds 0 and 1): a pipe, a pty or
// a socket, the way a host starts a door.
#include <unistd.h>

#include "platform/posix/line/fd_transport.h"

namespace qx {
namespace {

class StdioTransport final : public FdTransport {
 public:
  bool Open(std::string* error) override { return Attach(STDIN_FILENO, STDOUT_FILENO, error); }
  void Close() override { Detach(); }

 private:
  std::string Name() const override { return "stdio"; }
};

}  // namespace

std::unique_ptr<Transport> MakeStdioTransport() {
  return std::make_unique<StdioTransport>();
}

}  // namespace qx
