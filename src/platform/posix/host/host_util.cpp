// The shared host services of host_util.h.
#include "platform/posix/host/host_util.h"

#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace qx {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;  // nothing taken: it would never finish
      return false;
    }
    // A short write leaves only the tail to offer: 10 bytes with 4 taken loop again with 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool SameTerminal(int a, int b) {
  struct stat sa, sb;
  // st_rdev identifies the device itself, so two different nodes for one terminal match; a failed
  // fstat means false.
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
         S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

int64_t MonotonicMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 345678901 ns give 2345.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace qx
