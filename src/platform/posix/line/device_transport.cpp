// The caller on a device (a serial line or a pty), opened already by the
// caller's line, which keeps it open; named by its path.
#include "platform/posix/line/fd_transport.h"

namespace qx {
namespace {

class DeviceTransport final : public FdTransport {
 public:
  DeviceTransport(int fd, std::string path) : path_(std::move(path)), fd_(fd) {}
  ~DeviceTransport() override { Close(); }

  bool Open(std::string* error) override { return Attach(fd_, fd_, error); }
  void Close() override { Detach(); }

 private:
  std::string Name() const override { return path_; }
  std::string path_;
  int fd_;
};

}  // namespace

std::unique_ptr<Transport> MakeDeviceTransport(int fd, std::string path) {
  return std::make_unique<DeviceTransport>(fd, std::move(path));
}

}  // namespace qx
