// Whether two names or descriptors are one file (within one run, by device
// and inode), and who a file is as FileIdentity tells it.
#pragma once

#include <sys/stat.h>

#include "platform/dos.h"

namespace qx {

inline bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Who a file is, from its status.
inline FileIdentity IdentityOf(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev),   static_cast<uint64_t>(st.st_ino),
                      static_cast<uint32_t>(st.st_nlink), S_ISREG(st.st_mode),
                      static_cast<int64_t>(st.st_size),   static_cast<int64_t>(st.st_mtime)};
}

// Two descriptors on the same open file, socket or device.
inline bool SameOpenFile(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && SameInode(sa, sb);
}

}  // namespace qx
