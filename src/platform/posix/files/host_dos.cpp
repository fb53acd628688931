// HostDos: opening, creating, reading and writing files, handles, and the
// path operations; the searches and shared-file services are in
// host_dos_search.cpp and host_dos_shared.cpp.
#include "platform/posix/files/host_dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/dos_name.h"
#include "platform/posix/files/dos_attrib.h"
#include "platform/posix/files/errno_map.h"

namespace qx {

namespace {

// Carries out the DOS file calls on host descriptors. Open and Create turn a path into a host
// name, obtain a descriptor for it and trade that for a DOS handle, while registered devices get a
// handle with no descriptor behind it. Read, Write, Seek and the other handle calls look the
// handle up afresh each time and report an invalid handle once it is closed. Delete and the
// attribute calls work from the path alone and resolve it anew on each call.
int OpenFlags(OpenMode mode) {
  int access = mode == OpenMode::kRead ? O_RDONLY : mode == OpenMode::kWrite ? O_WRONLY : O_RDWR;
  return access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
}

}  // namespace

HostDos::HostDos(std::array<std::string, 26> drives) : paths_(std::move(drives)) {
  // umask() tells the old mask only by installing a new one, so 0 is set and the old value put
  // back at once. SetAttr needs it later.
  umask_ = ::umask(0);
  ::umask(umask_);
}

void HostDos::RegisterDevice(const std::string& name) {
  devices_.push_back(UpperAscii(name));
}

void HostDos::set_current_dir(const std::string& host_dir) {
  paths_.drives().set_current_dir(host_dir);
}

bool HostDos::IsDevice(const ShortString& path) const {
  std::string name = LastDosName(path);
  // Only the text before the first point counts, so a device name matches with any extension and
  // in any directory. A name such as ".TXT" leaves an empty base and is never a device.
  std::string base = UpperAscii(name.substr(0, name.find('.')));
  return !base.empty() && std::find(devices_.begin(), devices_.end(), base) != devices_.end();
}

DosError HostDos::AddHandle(const OpenFile& f, DosHandle* handle) {
  DosHandle h = handles_.Add(f);
  if (h == kNoHandle) {
    if (f.fd >= 0) ::close(f.fd);
    if (f.dir_fd >= 0) ::close(f.dir_fd);
    return kDosTooManyOpenFiles;
  }
  *handle = h;
  return kDosOk;
}

DosError HostDos::ResolveExisting(const ShortString& path, ResolvedPath* r) {
  if (DosError e = paths_.Resolve(path, r)) return e;
  return r->found ? kDosOk : kDosFileNotFound;
}

// Opens a regular file, refusing to write one that is read-only (checked
// here: root's opens would succeed).  Opened non-blocking so that a pipe
// found under the name cannot hang the open, then made blocking (the flags
// it was opened with are known: none of the others F_SETFL changes is set).
DosError HostDos::OpenExisting(const std::string& host, OpenMode mode, bool truncate, int* fd,
                               int64_t* size, int extra_flags, int at) {
  const int flags = OpenFlags(mode) | extra_flags;
  int f = ::openat(at, host.c_str(), flags);
  if (f < 0 && errno == ELOOP && (extra_flags & O_NOFOLLOW)) return kDosAccessDenied;
  if (f < 0) return DosErrorFromErrno(errno);
  struct stat st;
  const bool stat_ok = ::fstat(f, &st) == 0;
  DosError e = kDosOk;
  if (stat_ok &&
      (!S_ISREG(st.st_mode) || (mode != OpenMode::kRead && IsReadOnly(st, ReadDosAttrib(f))))) {
    e = kDosAccessDenied;
  } else if (!stat_ok || (truncate && ::ftruncate(f, 0) != 0) ||
             ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    e = DosErrorFromErrno(errno);
  }
  if (e != kDosOk) {
    ::close(f);
    return e;
  }
  *fd = f;
  if (size != nullptr) *size = truncate ? 0 : st.st_size;
  return kDosOk;
}

// A name that its directory's kept walk would find as itself is opened
// straight away: the open finds it as the lookup would have.  When that
// open fails, the path is resolved and opened as any other, so a failure
// is the one the lookup leads to.
DosError HostDos::Open(const ShortString& path, OpenMode mode, DosHandle* handle) {
  *handle = kNoHandle;
  if (IsDevice(path)) return AddHandle(OpenFile{-1, mode, true}, handle);
  ResolvedPath r;
  bool unlooked = false;
  if (DosError e = paths_.ResolveUnlooked(path, &r, &unlooked)) return e;
  OpenFile f{-1, mode, false};
  if (unlooked) {
    if (OpenExisting(r.host(), mode, false, &f.fd, &f.size_at_open) == kDosOk) {
      return AddHandle(f, handle);
    }
    if (DosError e = ResolveExisting(path, &r)) return e;
  } else if (!r.found) {
    return kDosFileNotFound;
  }
  if (DosError e = OpenExisting(r.host(), mode, false, &f.fd, &f.size_at_open)) return e;
  return AddHandle(f, handle);
}

DosError HostDos::OpenNoFollow(const ShortString& path, OpenMode mode, DosHandle* handle) {
  *handle = kNoHandle;
  if (IsDevice(path)) return kDosAccessDenied;
  ResolvedPath r;
  if (DosError e = ResolveExisting(path, &r)) return e;
  if (r.leaf.empty()) return kDosAccessDenied;
  // The directory first, then the name in it: the file can later be erased
  // in that very directory, whatever its name names by then.
  int dir = -1, fd = -1;
  if (DosError e = OpenDirectoryOf(r, &dir)) return e;
  int64_t size = -1;
  if (DosError e = OpenExisting(r.leaf, mode, false, &fd, &size, O_NOFOLLOW, dir)) {
    ::close(dir);
    return e;
  }
  OpenFile f{fd, mode, false, dir, r.leaf, path, r.dir};
  f.size_at_open = size;
  return AddHandle(f, handle);
}

// A directory that a search has read since it was last opened is
// expected to be the one the search read: a directory swapped under its
// name (for a link to another place, say) is refused before anything in it
// is opened.
DosError HostDos::OpenDirectoryOf(const ResolvedPath& r, int* dir) {
  *dir = ::open(r.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*dir < 0)
    return errno == ENOENT || errno == ENOTDIR ? kDosPathNotFound : DosErrorFromErrno(errno);
  struct stat st;
  auto searched = searched_dirs_.find(r.dir);
  if (::fstat(*dir, &st) != 0 ||
      (searched != searched_dirs_.end() &&
       (searched->second.first != st.st_dev || searched->second.second != st.st_ino))) {
    ::close(*dir);
    *dir = -1;
    return kDosAccessDenied;
  }
  return kDosOk;
}

// Create's attributes: the DOS attribute when there is one to keep (or an
// old one to overwrite), and the write bits off for read-only.
DosError HostDos::ApplyCreateAttr(int fd, uint8_t attr, bool existed) {
  uint8_t dos = attr & (kAttrReadOnly | kAttrHidden | kAttrSystem);
  if (dos != 0 || (existed && ReadDosAttrib(fd))) {
    if (!WriteDosAttrib(fd, dos | kAttrArchive)) return DosErrorFromErrno(errno);
  }
  struct stat st;
  // Changing the mode does not affect a descriptor that is already open, so the caller can still
  // write to the read-only file it has just created.
  if ((attr & kAttrReadOnly) && (::fstat(fd, &st) != 0 || ::fchmod(fd, st.st_mode & ~0222) != 0)) {
    return DosErrorFromErrno(errno);
  }
  return kDosOk;
}

DosError HostDos::Create(const ShortString& path, uint8_t attr, DosHandle* handle) {
  *handle = kNoHandle;
  if (IsDevice(path)) return AddHandle(OpenFile{-1, OpenMode::kReadWrite, true}, handle);
  ResolvedPath r;
  if (DosError e = paths_.Resolve(path, &r)) return e;
  if (r.leaf.empty()) return kDosAccessDenied;
  if (!r.found && !CreatableName(r.leaf)) return kDosPathNotFound;
  std::string host = r.host();
  bool existed = false;
  DirChange change(paths_.names(), r.dir);
  int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd >= 0) change.Added(r.leaf);
  if (fd < 0 && errno == EEXIST) {
    existed = true;
    if (DosError e = OpenExisting(host, OpenMode::kReadWrite, true, &fd, nullptr)) return e;
  } else if (fd < 0) {
    return errno == ENOENT ? kDosPathNotFound : DosErrorFromErrno(errno);
  }
  if (DosError e = ApplyCreateAttr(fd, attr, existed)) {
    ::close(fd);
    if (!existed) {
      ::unlink(host.c_str());
      change.Removed(r.leaf);
    }
    return e;
  }
  return AddHandle(OpenFile{fd, OpenMode::kReadWrite, false}, handle);
}

DosError HostDos::Read(DosHandle h, void* buf, uint32_t count, uint32_t* got) {
  *got = 0;
  OpenFile* f = handles_.Get(h);
  if (f == nullptr) return kDosInvalidHandle;
  if (f->device) return kDosOk;
  if (f->mode == OpenMode::kWrite) return kDosAccessDenied;
  auto* p = static_cast<uint8_t*>(buf);
  // One read may return less than asked, so the loop runs until the count is met or the file ends.
  // With 100 bytes left and a count of 512, the first read gives 100, the next 0, and the result
  // is success with *got at 100.
  while (*got < count) {
    ssize_t n = ::read(f->fd, p + *got, count - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosReadErrorFromErrno(errno);
    if (n == 0) break;
    *got += static_cast<uint32_t>(n);
  }
  return kDosOk;
}

// DOS's write: all of it, or what fits on a full disk (success, shorter
// count); a write of 0 bytes sets the file's end at the current position.
DosError HostDos::Write(DosHandle h, const void* buf, uint32_t count, uint32_t* put) {
  *put = 0;
  OpenFile* f = handles_.Get(h);
  if (f == nullptr) return kDosInvalidHandle;
  if (f->device) {
    *put = count;
    return kDosOk;
  }
  if (f->mode == OpenMode::kRead) return kDosAccessDenied;
  if (count == 0) {
    // The position may also lie past the end, in which case ftruncate lengthens the file up to it.
    off_t at = ::lseek(f->fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(f->fd, at) != 0) return DosWriteErrorFromErrno(errno);
    return kDosOk;
  }
  auto* p = static_cast<const uint8_t*>(buf);
  while (*put < count) {
    ssize_t n = ::write(f->fd, p + *put, count - *put);
    if (n < 0 && errno == EINTR) continue;
    // If 600 of 1000 bytes fit, the first write returns 600, the next fails with ENOSPC, and the
    // caller sees success with *put at 600.
    if (n < 0 && IsDiskFullErrno(errno)) return kDosOk;
    if (n < 0) return DosWriteErrorFromErrno(errno);
    if (n == 0) return kDosOk;
    *put += static_cast<uint32_t>(n);
  }
  return kDosOk;
}

DosError HostDos::Seek(DosHandle h, int64_t offset) {
  OpenFile* f = handles_.Get(h);
  if (f == nullptr) return kDosInvalidHandle;
  if (offset < 0) return kDosInvalidFunction;
  if (f->device) return kDosOk;
  return ::lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? DosErrorFromErrno(errno)
                                                                  : kDosOk;
}

DosError HostDos::FileSize(DosHandle h, int64_t* size) {
  *size = 0;
  if (std::optional<int64_t> at_open = handles_.TakeSizeAtOpen(h)) {
    *size = *at_open;
    return kDosOk;
  }
  OpenFile* f = handles_.Get(h);
  if (f == nullptr) return kDosInvalidHandle;
  if (f->device) return kDosOk;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return DosErrorFromErrno(errno);
  *size = st.st_size;
  return kDosOk;
}

DosError HostDos::Close(DosHandle h) {
  OpenFile f;
  if (!handles_.Remove(h, &f)) return kDosInvalidHandle;
  if (f.device) return kDosOk;
  if (f.dir_fd >= 0) ::close(f.dir_fd);
  // Linux releases the descriptor even when close reports an error; EIO
  // means written data may not have reached the disk.
  if (::close(f.fd) != 0 && errno == EIO) return kDosDiskWriteError;
  return kDosOk;
}

DosError HostDos::Commit(DosHandle h) {
  OpenFile* f = handles_.Get(h);
  if (f == nullptr) return kDosInvalidHandle;
  // fsync gives EINVAL or EROFS for descriptors that do not support syncing; there is nothing to
  // flush there, so this counts as done.
  if (f->device || ::fsync(f->fd) == 0 || errno == EINVAL || errno == EROFS) return kDosOk;
  return DosWriteErrorFromErrno(errno);
}

DosError HostDos::Delete(const ShortString& path) {
  if (IsDevice(path)) return kDosAccessDenied;
  ResolvedPath r;
  if (DosError e = ResolveExisting(path, &r)) return e;
  if (r.leaf.empty()) return kDosAccessDenied;
  std::string host = r.host();
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  if (!S_ISLNK(st.st_mode) && IsReadOnly(st, ReadDosAttrib(host, false))) return kDosAccessDenied;
  DirChange change(paths_.names(), r.dir);
  if (::unlink(host.c_str()) != 0) return DosErrorFromErrno(errno);
  change.Removed(r.leaf);
  return kDosOk;
}

DosError HostDos::GetAttr(const ShortString& path, uint8_t* attr) {
  *attr = 0;
  ResolvedPath r;
  if (DosError e = ResolveExisting(path, &r)) return e;
  std::string host = r.host();
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  // For a directory the name is its last component: "/srv/bbs" gives "bbs", and the host root "/"
  // gives an empty name.
  std::string name = r.leaf.empty() ? r.dir.substr(r.dir.rfind('/') + 1) : r.leaf;
  *attr = DosAttrOf(st, name, ReadDosAttrib(host, true));
  return kDosOk;
}

// Read-only is both the DOS attribute and the write bits: off for all when
// set; when cleared, the owner's back, and group's and others' where they
// may read and the umask allows.
DosError HostDos::SetAttr(const ShortString& path, uint8_t attr) {
  if (attr & (kAttrVolume | kAttrDirectory)) return kDosAccessDenied;
  ResolvedPath r;
  if (DosError e = ResolveExisting(path, &r)) return e;
  std::string host = r.host();
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  bool regular = S_ISREG(st.st_mode);
  if (regular) {
    mode_t mode = st.st_mode & 07777;
    if (attr & kAttrReadOnly) {
      mode &= ~0222;
    } else if ((mode & S_IWUSR) == 0) {
      // The shift turns the read bits of group and others into their write bits. Mode 0444 becomes
      // 0664 under umask 002, since only group's write bit passes the mask, and 0644 under umask
      // 022.
      mode |= S_IWUSR | (0022 & ~umask_ & ((mode & 0044) >> 1));
    }
    // When the write bits already agree, chmod is skipped, so changing just the hidden or system
    // bit does not touch the mode.
    if (mode != (st.st_mode & 07777) && ::chmod(host.c_str(), mode) != 0) {
      return DosErrorFromErrno(errno);
    }
  }
  uint8_t dos = attr & (kAttrReadOnly | kAttrHidden | kAttrSystem);
  // Without bits to keep or an old attribute to overwrite, nothing is stored, and a plain file
  // stays without one.
  if (dos != 0 || ReadDosAttrib(host, true)) {
    if (!WriteDosAttrib(host, dos | (regular ? kAttrArchive : kAttrDirectory))) {
      return DosErrorFromErrno(errno);
    }
  }
  return kDosOk;
}

// The last name must exist; on failure *host is left as it was.
DosError HostDos::HostPath(const ShortString& path, std::string* host) {
  ResolvedPath r;
  if (DosError e = ResolveExisting(path, &r)) return e;
  *host = r.host();
  return kDosOk;
}

}  // namespace qx
