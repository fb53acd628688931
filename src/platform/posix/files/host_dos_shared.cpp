// HostDos: the services for files the BBS shares with other nodes: the
// exclusive lock, the same-file test and the crash-safe replacement.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (errno == EWOULDBLOCK) return kDosLockViolation;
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

// The real file behind the path (a linked listing stays linked).
DosError HostDos::RealFile(const ShortString& path, std::string* real) {
  ResolvedPath r;
  if (DosError e = ResolveExisting(path, &r)) return e;
  char buf[PATH_MAX];
  if (::realpath(r.host().c_str(), buf) == nullptr) return DosErrorFromErrno(errno);
  *real = buf;
  return kDosOk;
}

// The options of the next replacement of `real`: a fresh nonce.  The
// first time this run replaces that file, the copies killed writers left
// beside it are swept (through the directory's hidden names, which a run
// reads once); the caller holds the file's lock.
ReplaceOptions HostDos::NextReplace(const std::string& real) {
  replace_count_ += 100;
  if (swept_.insert(real).second) {
    const std::string dir = DirectoryOfHost(real), base = real.substr(real.rfind('/') + 1);
    std::vector<std::string> hidden;
    if (paths_.names().HiddenNames(dir, &hidden)) {
      DirChange change(paths_.names(), dir);
      for (const std::string& n : hidden) {
        if (IsLeftCopy(n, base) && ::unlink(JoinHost(dir, n).c_str()) == 0) change.Removed(n);
      }
    }
  }
  return ReplaceOptions{replace_count_, false};
}

DosError HostDos::ReplaceContents(DosHandle h, const ShortString& path,
                                  std::span<const uint8_t> bytes) {
  const Part whole[] = {{bytes}};
  return ReplaceSpliced(h, path, whole);
}

DosError HostDos::ReplaceSpliced(DosHandle h, const ShortString& path,
                                 std::span<const Part> parts) {
  OpenFile* f = handles_.Get(h);
  if (f == nullptr || f->device) return kDosInvalidHandle;
  std::string real;
  if (DosError e = RealFile(path, &real)) return e;
  const ReplaceOptions o = NextReplace(real);
  DirChange change(paths_.names(), DirectoryOfHost(real));
  return ReplaceFileParts(real, f->fd, parts, o);
}

// The lock file takes the real file's permission bits (without execute),
// so whoever may read the listing may queue for it; flock needs no more
// than a read-only open.
DosError HostDos::LockQueue(const ShortString& path, DosHandle* handle) {
  *handle = kNoHandle;
  std::string real;
  if (DosError e = RealFile(path, &real)) return e;
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  const std::string dir = DirectoryOfHost(real);
  const std::string lock = JoinHost(dir, "." + real.substr(real.rfind('/') + 1) + ".lck");
  int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    DirChange change(paths_.names(), dir);
    fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0666);
    change.Added(lock.substr(dir.size() + (dir == "/" ? 0 : 1)));
  }
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat lock_st;
  if (::fstat(fd, &lock_st) != 0 || !S_ISREG(lock_st.st_mode)) {
    ::close(fd);
    return kDosAccessDenied;
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      return DosErrorFromErrno(err);
    }
  }
  return AddHandle(OpenFile{fd, OpenMode::kRead, false}, handle);
}

}  // namespace qx

namespace qx {

DosError HostDos::Identify(DosHandle h, FileIdentity* id) {
  *id = FileIdentity{};
  OpenFile* f = handles_.Get(h);
  if (f == nullptr) return kDosInvalidHandle;
  if (f->device) return kDosAccessDenied;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return DosErrorFromErrno(errno);
  *id = IdentityOf(st);
  return kDosOk;
}

DosError HostDos::CommitDirectory(const ShortString& dir) {
  std::string host_dir;
  if (DosError e = ResolveDirectory(dir, &host_dir)) return e;
  int d = ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return DosErrorFromErrno(errno);
  int rc = ::fsync(d);
  int err = errno;
  ::close(d);
  return rc == 0 || err == EINVAL || err == EROFS ? kDosOk : DosWriteErrorFromErrno(err);
}

namespace {

// Unlinks `leaf` in the directory open as `dir` while it names the file
// open as `fd` (no link followed).
DosError UnlinkIfSame(int dir, const std::string& leaf, int fd) {
  struct stat open_st, name_st;
  if (::fstat(fd, &open_st) != 0) return DosErrorFromErrno(errno);
  if (::fstatat(dir, leaf.c_str(), &name_st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? kDosFileNotFound : DosErrorFromErrno(errno);
  }
  if (!SameInode(open_st, name_st)) return kDosFileNotFound;
  return ::unlinkat(dir, leaf.c_str(), 0) == 0 ? kDosOk : DosErrorFromErrno(errno);
}

}  // namespace

// The name is compared as it stands (no link followed), just before it is
// unlinked, both through one descriptor of its directory: the directory
// the file was opened in, when it was opened by this path (OpenNoFollow),
// else the one the path names now.  A directory swapped under its name
// meanwhile never makes another place's file go.
DosError HostDos::DeleteIfSame(const ShortString& path, DosHandle h) {
  OpenFile* f = handles_.Get(h);
  if (f == nullptr) return kDosInvalidHandle;
  if (f->device || IsDevice(path)) return kDosAccessDenied;
  int dir = f->dir_fd, fresh = -1;
  std::string leaf = f->leaf, dir_host = f->dir_host;
  if (dir < 0 || path != f->opened_as) {
    ResolvedPath r;
    if (DosError e = ResolveExisting(path, &r)) return e == kDosPathNotFound ? e : kDosFileNotFound;
    if (r.leaf.empty()) return kDosAccessDenied;
    if (DosError e = OpenDirectoryOf(r, &fresh)) return e;
    dir = fresh;
    leaf = r.leaf;
    dir_host = r.dir;
  }
  DirChange change(paths_.names(), dir_host);
  DosError e = UnlinkIfSame(dir, leaf, f->fd);
  if (e == kDosOk) change.Removed(leaf);
  if (fresh >= 0) ::close(fresh);
  return e;
}

}  // namespace qx
