// CallerLine (see host_caller_line.h).
#include "platform/posix/line/host_caller_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/posix/line/line_kinds.h"

namespace qx {

// Settles the caller's line once and answers later questions from that state. Open picks a setting
// by port number and hands it to FromSetup, which opens it through its kind's row, checks the
// descriptors and records their identities. IsCallers compares against those identities, and Child
// and MakeTransport pass the same descriptors back to the row. Only own_fd_ is closed here; in_fd_
// and out_fd_ are borrowed or alias it.
CallerLine::~CallerLine() {
  Close();
}

CallerLine::CallerLine(CallerLine&& other) noexcept {
  *this = std::move(other);
}

CallerLine& CallerLine::operator=(CallerLine&& other) noexcept {
  if (this == &other) return *this;
  Close();
  local_ = other.local_;
  com_ = other.com_;
  setup_ = std::move(other.setup_);
  in_fd_ = other.in_fd_;
  out_fd_ = other.out_fd_;
  // Ownership moves with the value: the source keeps -1, so its destructor does not close the
  // descriptor this object now uses.
  own_fd_ = std::exchange(other.own_fd_, -1);
  in_id_ = other.in_id_;
  out_id_ = other.out_id_;
  other.local_ = true;
  other.in_fd_ = other.out_fd_ = -1;
  return *this;
}

void CallerLine::Close() {
  if (own_fd_ >= 0) ::close(own_fd_);
  own_fd_ = -1;
}

bool CallerLine::Open(const Settings& settings, long port, long baud, CallerLine* out,
                      std::string* error) {
  CallerLine line;
  // A port above 8 becomes 0 here: PORT 9 is refused below at any speed but 0, where the local
  // session is numbered COM1 instead.
  line.com_ = static_cast<int>(ComNumber(port) <= kPorts ? ComNumber(port) : 0);
  if (baud == 0) {
    line.com_ = line.com_ == 0 ? 1 : line.com_;
    *out = std::move(line);
    return true;
  }
  if (line.com_ == 0 || static_cast<size_t>(line.com_) > settings.com.size()) {
    *error = "PORT " + std::to_string(port) + ": no such port (COM1 to COM" +
             std::to_string(kPorts) + " have a transport, QUENDRIX_COM1 to QUENDRIX_COM" +
             std::to_string(kPorts) + ")";
    return false;
  }
  return FromSetup(settings.com[line.com_ - 1], line.com_, out, error);
}

bool CallerLine::FromSetup(const LineSpec& setup, int com, CallerLine* out, std::string* error) {
  CallerLine line;
  line.local_ = false;
  line.com_ = com;
  line.setup_ = setup;
  std::string name = line.setting_name() + "=" + line.setup_.text;
  LineFds fds;
  if (!KindOf(setup).open(setup, &fds, error)) {
    *error = name + ": " + *error;
    return false;
  }
  line.in_fd_ = fds.in;
  line.out_fd_ = fds.out;
  // Stored before the checks below, so an early return closes the opened descriptor through the
  // destructor of line.
  line.own_fd_ = fds.own;
  for (int fd : {line.in_fd_, line.out_fd_}) {
    if (::fcntl(fd, F_GETFD) < 0) {
      *error = name + ": descriptor " + std::to_string(fd) + " is not open";
      return false;
    }
  }
  auto identify = [](int fd, Identity* id) {
    struct stat st;
    // A failed fstat leaves valid false, and IsCallers then skips this identity.
    if (::fstat(fd, &st) != 0) return;
    *id = {st.st_dev, st.st_ino, st.st_rdev, S_ISCHR(st.st_mode), true};
  };
  identify(line.in_fd_, &line.in_id_);
  identify(line.out_fd_, &line.out_id_);
  *out = std::move(line);
  return true;
}

bool CallerLine::IsCallers(int fd) const {
  if (local_ || fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  for (const Identity* id : {&in_id_, &out_id_}) {
    if (!id->valid) continue;
    if (id->dev == st.st_dev && id->ino == st.st_ino) return true;
    // One terminal can be reached through different device nodes, whose inodes differ while the
    // device number is the same.
    if (id->chr && S_ISCHR(st.st_mode) && id->rdev == st.st_rdev) return true;
  }
  return false;
}

ChildLine CallerLine::Child() const {
  if (local_) return {};
  if (relayed()) return {.keep_fd = -1, .setting = "stdio"};
  return KindOf(setup_).child(setup_, LineFds{in_fd_, out_fd_, own_fd_});
}

std::unique_ptr<Transport> CallerLine::MakeTransport() const {
  return KindOf(setup_).transport(setup_, LineFds{in_fd_, out_fd_, own_fd_});
}

}  // namespace qx
