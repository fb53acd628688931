// HostDos: renaming a file (56h), creating a uniquely named file (5Ah) and
// the work files made that way, and files that get their name only once
// they are whole.
// A rename never replaces an existing file (renameat2 RENAME_NOREPLACE,
// or a hard link and an unlink where the file system lacks it), so a file
// that another node put in place meanwhile is never lost.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_name.h"
#include "platform/posix/files/errno_map.h"
#include "platform/posix/files/host_dos.h"

namespace qx {
namespace {

constexpr std::string_view kWorkFilePrefix = ".qx-";

// ".qx-", six letters or digits (what mkostemps puts in), then `tag`.
bool IsWorkFileName(std::string_view name, std::string_view tag) {
  const size_t stem = kWorkFilePrefix.size() + 6;
  if (name.size() != stem + tag.size() || !name.starts_with(kWorkFilePrefix) ||
      name.substr(stem) != tag) {
    return false;
  }
  return std::all_of(name.begin() + kWorkFilePrefix.size(), name.begin() + stem,
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string ProcFdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  return ::unlink(from.c_str());
}

}  // namespace

DosError HostDos::Rename(const ShortString& from, const ShortString& to) {
  if (IsDevice(from) || IsDevice(to)) return kDosAccessDenied;
  ResolvedPath src;
  if (DosError e = ResolveExisting(from, &src)) return e;
  if (src.leaf.empty()) return kDosAccessDenied;
  struct stat st;
  if (::lstat(src.host().c_str(), &st) != 0) return DosErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  ResolvedPath dst;
  if (DosError e = paths_.Resolve(to, &dst)) return e;
  if (dst.leaf.empty() || dst.found) return kDosAccessDenied;
  if (!CreatableName(dst.leaf)) return kDosPathNotFound;
  DirChange left(paths_.names(), src.dir);
  std::optional<DirChange> entered;
  if (dst.dir != src.dir) entered.emplace(paths_.names(), dst.dir);
  if (RenameNoReplace(src.host(), dst.host()) != 0) {
    if (errno == EEXIST) return kDosAccessDenied;
    if (errno == EXDEV) return kDosNotSameDevice;
    return DosErrorFromErrno(errno);
  }
  left.Removed(src.leaf);
  (entered ? *entered : left).Added(dst.leaf);
  return kDosOk;
}

// O_TMPFILE: the kernel keeps the file without a name, and frees it with
// its last descriptor.  It is named through its /proc/self/fd link, so a
// host without /proc (or a file system without O_TMPFILE, as FUSE mounts
// and network file systems mostly are) gets error 1 and a named copy.
DosError HostDos::CreateLinkableFile(const ShortString& dir, DosHandle* handle) {
  *handle = kNoHandle;
  std::string host_dir;
  if (DosError e = ResolveDirectory(dir, &host_dir)) return e;
  int fd = ::open(host_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS) {
      return kDosInvalidFunction;
    }
    return errno == ENOENT ? kDosPathNotFound : DosErrorFromErrno(errno);
  }
  struct stat st;
  if (::lstat(ProcFdPath(fd).c_str(), &st) != 0) {
    ::close(fd);
    return kDosInvalidFunction;
  }
  ::fchmod(fd, 0666 & ~umask_);
  return AddHandle(OpenFile{fd, OpenMode::kReadWrite, false}, handle);
}

DosError HostDos::LinkFile(DosHandle h, const ShortString& path) {
  OpenFile* f = handles_.Get(h);
  if (f == nullptr || f->device) return kDosInvalidHandle;
  if (IsDevice(path)) return kDosAccessDenied;
  ResolvedPath dst;
  if (DosError e = paths_.Resolve(path, &dst)) return e;
  if (dst.leaf.empty() || dst.found) return kDosAccessDenied;
  if (!CreatableName(dst.leaf)) return kDosPathNotFound;
  DirChange entered(paths_.names(), dst.dir);
  if (::linkat(AT_FDCWD, ProcFdPath(f->fd).c_str(), AT_FDCWD, dst.host().c_str(),
               AT_SYMLINK_FOLLOW) != 0) {
    return errno == EEXIST ? kDosAccessDenied : DosErrorFromErrno(errno);
  }
  entered.Added(dst.leaf);
  return kDosOk;
}

DosError HostDos::CreateTemp(const ShortString& dir, ShortString* path, DosHandle* handle) {
  return CreateWorkFile(dir, ShortString(), path, handle);
}

DosError HostDos::ResolveDirectory(const ShortString& dir, std::string* host_dir) {
  // The directory is named by a file name inside it, which need not exist
  // and is not looked up.
  std::string name;
  return paths_.ResolveSearch(dir + "QX", host_dir, &name);
}

// ".qx-" and six characters of mkostemps, then the tag: a new file that no
// one else can have opened yet.  It is taken under its lock at once; one
// that another run locked (and so is removing as left behind) in the
// moment between, or that is no longer under its name, is given up and
// another is made.
DosError HostDos::CreateWorkFile(const ShortString& dir, const ShortString& tag, ShortString* path,
                                 DosHandle* handle) {
  *handle = kNoHandle;
  std::string host_dir;
  if (DosError e = ResolveDirectory(dir, &host_dir)) return e;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmpl = JoinHost(host_dir, std::string(kWorkFilePrefix) + "XXXXXX" + tag.str());
    DirChange change(paths_.names(), host_dir);
    int fd = ::mkostemps(tmpl.data(), static_cast<int>(tag.size()), O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kDosPathNotFound : DosErrorFromErrno(errno);
    struct stat open_st, path_st;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &open_st) != 0 ||
        ::lstat(tmpl.c_str(), &path_st) != 0 || open_st.st_ino != path_st.st_ino ||
        open_st.st_dev != path_st.st_dev) {
      ::close(fd);
      change.Unknown();  // made, but taken or gone at once
      continue;
    }
    ::fchmod(fd, 0666 & ~umask_);
    DosError e = AddHandle(OpenFile{fd, OpenMode::kReadWrite, false}, handle);
    if (e != kDosOk) {
      ::unlink(tmpl.c_str());
      change.Unknown();
      return e;
    }
    const std::string name = tmpl.substr(tmpl.rfind('/') + 1);
    change.Added(name);
    *path = dir + name;
    return kDosOk;
  }
  return kDosAccessDenied;
}

DosError HostDos::ListWorkFiles(const ShortString& dir, const ShortString& tag,
                                std::vector<ShortString>* paths) {
  paths->clear();
  std::string host_dir;
  if (DosError e = ResolveDirectory(dir, &host_dir)) return e;
  std::vector<std::string> hidden;
  if (!paths_.names().HiddenNames(host_dir, &hidden)) return kDosPathNotFound;
  std::vector<std::string> names;
  for (const std::string& n : hidden) {
    if (IsWorkFileName(n, tag.str())) names.push_back(n);
  }
  for (const std::string& n : names) paths->push_back(dir + n);
  return kDosOk;
}

}  // namespace qx
