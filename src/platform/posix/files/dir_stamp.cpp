// Directory stamps; see dir_stamp.h.
#include "platform/posix/files/dir_stamp.h"

#include <sys/stat.h>

#include <algorithm>

namespace qx {

// Takes a directory's identity and times through stat, so a link gives its target's stamp, and
// judges how fresh a stamp is.
bool StampOf(const std::string& dir, DirStamp* out) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return false;
  *out = DirStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
  return true;
}

int64_t Nanos(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool Racy(const DirStamp& s, const timespec& now) {
  // A stamp dated after now gives a negative difference, so it counts as racy too.
  return Nanos(now) - std::max(Nanos(s.mtime), Nanos(s.ctime)) < kTimeGrain;
}

}  // namespace qx
