// errno -> DOS error numbers; see errno_map.h.
#include "platform/posix/files/errno_map.h"

#include <cerrno>

namespace qx {

// Translates errno values by the kind of call that failed: one general table, with separate entry
// points for reads and writes, where the same errno gives a different DOS error.
DosError DosErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EBADF:
      return kDosInvalidHandle;
    case ENOMEM:
      return kDosNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
      return kDosDiskWriteError;
    default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EEXIST, EBUSY, ...
      return kDosAccessDenied;
  }
}

DosError DosReadErrorFromErrno(int err) {
  return err == EIO ? kDosReadFault : DosErrorFromErrno(err);
}

// The general table is bypassed, so even EACCES becomes the disk write error. ENOSPC would too, so
// a caller that wants a short count must ask IsDiskFullErrno first.
DosError DosWriteErrorFromErrno(int err) {
  return err == EBADF ? kDosInvalidHandle : kDosDiskWriteError;
}

bool IsDiskFullErrno(int err) {
  return err == ENOSPC || err == EFBIG || err == EDQUOT;
}

}  // namespace qx
