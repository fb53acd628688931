// Host errno -> DOS error number.
//
//   ENOENT 2; ENOTDIR, ENAMETOOLONG, ELOOP 3; EMFILE, ENFILE 4;
//   EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EEXIST, EBUSY 5; EBADF 6;
//   ENOMEM 8; ENOSPC, EDQUOT, EFBIG, EIO 101; anything else 5.
// Reads: EIO is 30, DOS's "read fault" (a damaged file is not a short one,
// so it is not 100).  Writes: every failure is 101; a full disk is not a
// failure of Write at all but a short count (see HostDos::Write).
#pragma once

#include "platform/dos.h"

namespace qx {

DosError DosErrorFromErrno(int err);
DosError DosReadErrorFromErrno(int err);
DosError DosWriteErrorFromErrno(int err);
// A write the disk cannot hold (ENOSPC, EFBIG, EDQUOT): DOS stores what
// fits and reports the shorter count, no error.
bool IsDiskFullErrno(int err);

}  // namespace qx
