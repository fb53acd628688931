// HostDos: the services for files the BBS shares with other nodes: the
// exclusive lock, the same-file test and the crash-safe replacement.
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/posix/files/errno_map.h"
#include "platform/posix/files/host_dos.h"
#include "platform/posix/files/replace_file.h"
#include "platform/posix/files/same_file.h"

namespace qx {

DosError HostDos::LockExclusive(DosHandle h) {
  OpenFile* f = handles_.Get(h);
  if (f == nullptr) return kDosInvalidHandle;
  if (f->device) return kDosOk;
  while (::flock(f->fd, LOCK_EX) != 0) {
    if (errno != EINTR) return DosErrorFromErrno(errno);
  }
  return kDosOk;
}

DosError HostDos::TryLockExclusive(DosHandle h) {
  OpenFile* f = handles_.Get(h);
  if (f == nullptr) return kDosInvalidHandle;
  if (f->device) return kDosOk;
  while (::flock(f->fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return static_cast<DosError>(33);  // lock violation
    if (errno != EINTR) return DosErrorFromErrno(errno);
  }
  return kDosOk;
}

// Compares with the file the path names now (through symbolic links, so a
// linked listing is the same file as the one it was opened through).
bool HostDos::SameFile(DosHandle h, const ShortString& path) {
  OpenFile* f = handles_.Get(h);
  ResolvedPath r;
  if (f == nullptr || f->device || paths_.Resolve(path, &r) != kDosOk || !r.found) return false;
  struct stat open_st, path_st;
  if (::fstat(f->fd, &open_st) != 0 || ::stat(r.host().c_str(), &path_st) != 0) return false;
  return SameInode(open_st, path_st);
}

// Replaces the real file behind the path (a linked listing stays linked).
DosError HostDos::ReplaceContents(DosHandle h, const ShortString& path,
                                  std::span<const uint8_t> bytes) {
  OpenFile* f = handles_.Get(h);
  if (f == nullptr || f->device) return kDosInvalidHandle;
  ResolvedPath r;
  if (DosError e = ResolveExisting(path, &r)) return e;
  char real[PATH_MAX];
  if (::realpath(r.host().c_str(), real) == nullptr) return DosErrorFromErrno(errno);
  replace_count_ += 100;
  return ReplaceFileContents(real, f->fd, bytes, replace_count_);
}

}  // namespace qx
