// Whether two names or descriptors are one file: the same device and inode.
#pragma once

#include <sys/stat.h>

namespace qx {

inline bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Two descriptors on the same open file, socket or device.
inline bool SameOpenFile(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && SameInode(sa, sb);
}

}  // namespace qx
