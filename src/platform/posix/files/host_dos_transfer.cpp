// HostDos: the services for the transfer program and its log: the program
// file test, opens that do not follow a last symbolic link, unnamed work
// files and the streamed replacement of a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/posix/files/errno_map.h"
#include "platform/posix/files/host_dos.h"
#include "platform/posix/files/replace_file.h"

namespace qx {

// A program is run through links (the sysop's link to an installed binary
// works); it must be a regular file that this process may execute, by its
// effective ids, as the kernel will check at exec.
DosError HostDos::ProgramFile(const ShortString& path) {
  if (IsDevice(path)) return kDosAccessDenied;
  ResolvedPath r;
  if (DosError e = ResolveExisting(path, &r)) return e;
  const std::string host = r.host();
  // A file its lookup saw as a regular one (not a link) is not looked at again.
  struct stat st;
  st.st_mode = r.leaf_mode;
  if (!S_ISREG(st.st_mode) && ::stat(host.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return kDosAccessDenied;
  if (::faccessat(AT_FDCWD, host.c_str(), X_OK, AT_EACCESS) != 0) return kDosAccessDenied;
  return kDosOk;
}

// O_TMPFILE where the file system has it; elsewhere a new file of a
// random name, unlinked at once (it is private, 0600, until then).
DosError HostDos::CreateUnnamedFile(const ShortString& dir, DosHandle* handle) {
  *handle = kNoHandle;
  std::string host_dir;
  if (DosError e = ResolveDirectory(dir, &host_dir)) return e;
  int fd = ::open(host_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string tmpl = host_dir + "/.qx-work-XXXXXX";
    DirChange change(paths_.names(), host_dir);  // made and gone again
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(tmpl.c_str());
  }
  if (fd < 0) return errno == ENOENT ? kDosPathNotFound : DosErrorFromErrno(errno);
  return AddHandle(OpenFile{fd, OpenMode::kReadWrite, false}, handle);
}

// The path's last name is not followed: the file replaced is the one that
// stands under that name in its (resolved) directory, and it must still be
// the open one.
DosError HostDos::ReplaceFromFile(DosHandle h, const ShortString& path, DosHandle from) {
  OpenFile* f = handles_.Get(h);
  OpenFile* src = handles_.Get(from);
  if (f == nullptr || f->device || src == nullptr || src->device) return kDosInvalidHandle;
  ResolvedPath r;
  if (DosError e = ResolveExisting(path, &r)) return e;
  if (r.leaf.empty()) return kDosAccessDenied;
  char real_dir[PATH_MAX];
  if (::realpath(r.dir.c_str(), real_dir) == nullptr) return DosErrorFromErrno(errno);
  std::string real = std::string(real_dir) + (real_dir[1] == '\0' ? "" : "/") + r.leaf;
  struct stat open_st, path_st;
  if (::fstat(f->fd, &open_st) != 0 || ::lstat(real.c_str(), &path_st) != 0 ||
      open_st.st_dev != path_st.st_dev || open_st.st_ino != path_st.st_ino) {
    return kDosAccessDenied;
  }
  const ReplaceOptions o = NextReplace(real);
  DirChange change(paths_.names(), real_dir);
  return ReplaceFileFrom(real, f->fd, src->fd, o);
}

}  // namespace qx
