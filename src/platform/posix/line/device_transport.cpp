// The caller on a device the driver opens at initialise (a serial line or a
// pty): its own file description, so it may be non-blocking, and no
// controlling terminal is taken.  Closed again at de-initialise.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/line/fd_transport.h"

namespace qx {
namespace {

class DeviceTransport final : public FdTransport {
 public:
  explicit DeviceTransport(std::string path) : path_(std::move(path)) {}
  ~DeviceTransport() override { Close(); }

  bool Open(std::string* error) override {
    Close();
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      *error = path_ + ": " + std::strerror(errno);
      return false;
    }
    if (!Attach(fd_, fd_, error)) {
      Close();
      return false;
    }
    return true;
  }

  void Close() override {
    Detach();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string Name() const override { return path_; }
  std::string path_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<Transport> MakeDeviceTransport(std::string path) {
  return std::make_unique<DeviceTransport>(std::move(path));
}

}  // namespace qx
