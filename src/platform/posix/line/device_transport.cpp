// The caller on a device (a serial line or a pty): opened by the driver at
// initialise, its own file description, so it may be non-blocking, and no
// controlling terminal is taken, closed again at de-initialise; or opened
// already by the caller's line, which keeps it open.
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
  DeviceTransport(int open_fd, std::string path) : path_(std::move(path)), given_fd_(open_fd) {}
  ~DeviceTransport() override { Close(); }

  bool Open(std::string* error) override {
    Close();
    if (given_fd_ >= 0) return Attach(given_fd_, given_fd_, error);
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
  int given_fd_ = -1;
};

}  // namespace

std::unique_ptr<Transport> MakeDeviceTransport(std::string path) {
  return std::make_unique<DeviceTransport>(std::move(path));
}

std::unique_ptr<Transport> MakeOpenDeviceTransport(int fd, std::string path) {
  return std::make_unique<DeviceTransport>(fd, std::move(path));
}

}  // namespace qx
