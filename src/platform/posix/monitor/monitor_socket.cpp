// The monitor's socket file; see monitor_socket.h.
#include "platform/posix/monitor/monitor_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx {
namespace {

constexpr int kBacklog = 16;

// Fails unless the path leaves room in sun_path for a closing NUL, which the memset has already
// put there.
bool AddressOf(const std::string& path, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a->sun_path) return false;
  std::memcpy(a->sun_path, path.data(), path.size());
  return true;
}

// "/a.sock" gives "/", "run/a.sock" gives "run" and a bare "a.sock" gives ".".
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// True when a door listens at the socket.
bool Answers(const sockaddr_un& a) {
  // Non-blocking, so that a listener with a full backlog cannot hold up the probe.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  // Kept now, since close may overwrite errno.
  int e = errno;
  ::close(fd);
  // EAGAIN also counts as an answer: a listener is there, but its queue of waiting connections is
  // full.
  return r == 0 || e == EAGAIN || e == EINPROGRESS;
}

// Clears the path of a killed run's socket; false when something that must
// stay is there.
bool ClearPath(const std::string& path, const sockaddr_un& a, std::string* error) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link at the path is refused below, even one that
  // leads to a socket.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    *error = path + " exists and is not a socket";
    return false;
  }
  if (Answers(a)) {
    *error = path + " is in use by a running door";
    return false;
  }
  // ENOENT is no failure here: the file went away after the lstat, and the path is free.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = path + ": cannot replace the old socket: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool ListenMonitorSocket(const std::string& path, MonitorSocket* out, std::string* error) {
  sockaddr_un a;
  if (!AddressOf(path, &a)) {
    *error = path + ": a socket path must be 1 to 107 bytes";
    return false;
  }
  if (!ClearPath(path, a, error)) return false;
  struct stat dir;
  if (::stat(DirOf(path).c_str(), &dir) != 0) {
    *error = DirOf(path) + ": " + std::strerror(errno);
    return false;
  }
  // The umask below is the complement: 0600 gives 0177, 0660 gives 0117.
  mode_t mode = (dir.st_mode & S_ISGID) ? 0660 : 0600;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // The socket file takes its mode from the umask at bind: no moment with
  // wider permissions.  The program has no other thread yet.
  mode_t old_mask = ::umask(static_cast<mode_t>(0777 & ~mode));
  int r = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  // bind's errno must outlast the umask and stat calls; the message uses it only when bind itself
  // failed.
  int e = errno;
  ::umask(old_mask);
  struct stat st;
  if (r != 0 || ::listen(fd, kBacklog) != 0 || ::stat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(r != 0 ? e : errno);
    // Only a successful bind made the file; after a failed one, whatever is at the path belongs to
    // someone else.
    if (r == 0) ::unlink(path.c_str());
    ::close(fd);
    return false;
  }
  ::chmod(path.c_str(), mode);
  *out = MonitorSocket{fd, st.st_dev, st.st_ino};
  return true;
}

void RemoveMonitorSocket(const std::string& path, const MonitorSocket& s) {
  struct stat st;
  // An inode number is unique only within its device, so both must match. The descriptor stays
  // open for the caller to close.
  if (::lstat(path.c_str(), &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino) {
    ::unlink(path.c_str());
  }
}

}  // namespace qx
