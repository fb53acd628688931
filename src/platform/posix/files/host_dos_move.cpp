// HostDos: renaming a file (56h) and creating a uniquely named file (5Ah).
// A rename never replaces an existing file (renameat2 RENAME_NOREPLACE,
// or a hard link and an unlink where the file system lacks it), so a file
// that another node put in place meanwhile is never lost.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos_name.h"
#include "platform/posix/files/errno_map.h"
#include "platform/posix/files/host_dos.h"

namespace qx {
namespace {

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
  if (RenameNoReplace(src.host(), dst.host()) != 0) {
    if (errno == EEXIST) return kDosAccessDenied;
    if (errno == EXDEV) return static_cast<DosError>(17);  // not the same device
    return DosErrorFromErrno(errno);
  }
  return kDosOk;
}

DosError HostDos::CreateTemp(const ShortString& dir, ShortString* path, DosHandle* handle) {
  *handle = kNoHandle;
  ResolvedPath r;
  // The directory is named by a file name inside it, which need not exist.
  if (DosError e = paths_.Resolve(dir + "QX", &r)) return e;
  std::string tmpl = r.dir + "/.qx-XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? kDosPathNotFound : DosErrorFromErrno(errno);
  ::fchmod(fd, 0666 & ~umask_);
  DosError e = AddHandle(OpenFile{fd, OpenMode::kReadWrite, false}, handle);
  if (e != kDosOk) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return e;
  }
  *path = dir + tmpl.substr(tmpl.rfind('/') + 1);
  return kDosOk;
}

}  // namespace qx
