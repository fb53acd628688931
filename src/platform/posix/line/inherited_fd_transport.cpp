// The caller on an inherited descriptor (fd:N), used both ways: a socket or
// a terminal that the host passes the door.  The descriptor stays open.
#include "platform/posix/line/fd_transport.h"

namespace qx {
namespace {

class InheritedFdTransport final : public FdTransport {
 public:
  explicit InheritedFdTransport(int fd) : fd_(fd) {}
  bool Open(std::string* error) override { return Attach(fd_, fd_, error); }
  void Close() override { Detach(); }

 private:
  std::string Name() const override { return "fd:" + std::to_string(fd_); }
  int fd_;
};

}  // namespace

std::unique_ptr<Transport> MakeInheritedFdTransport(int fd) {
  return std::make_unique<InheritedFdTransport>(fd);
}

}  // namespace qx
