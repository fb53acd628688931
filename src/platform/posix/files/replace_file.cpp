// Crash-safe replacement of a file's contents; see replace_file.h.
#include "platform/posix/files/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/files/dos_attrib.h"
#include "platform/posix/files/errno_map.h"

namespace qx {

namespace {

DosError WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? DosWriteErrorFromErrno(errno) : kDosDiskWriteError;
    done += static_cast<size_t>(n);
  }
  return kDosOk;
}

DosError CopyOwnerAndMode(int fd, int old_fd) {
  struct stat old;
  if (::fstat(old_fd, &old) != 0) return DosErrorFromErrno(errno);
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 && !(errno == EPERM && ::geteuid() != 0)) {
    return DosErrorFromErrno(errno);
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return DosErrorFromErrno(errno);
  char attr[256];
  ssize_t n = ::fgetxattr(old_fd, kDosAttribXattr, attr, sizeof attr);
  if (n >= 0) ::fsetxattr(fd, kDosAttribXattr, attr, static_cast<size_t>(n), 0);  // best effort
  return kDosOk;
}

DosError FillNewFile(int fd, int old_fd, std::span<const uint8_t> bytes) {
  if (DosError e = WriteAll(fd, bytes)) return e;
  if (::fsync(fd) != 0) return DosWriteErrorFromErrno(errno);
  return CopyOwnerAndMode(fd, old_fd);
}

DosError SyncDirectory(const std::string& dir) {
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return kDosOk;  // the rename stands; nothing more to flush with
  int rc = ::fsync(d);
  int err = errno;
  ::close(d);
  return (rc == 0 || err == EINVAL) ? kDosOk : DosWriteErrorFromErrno(err);
}

// ".NAME.<pid>.<n>.tmp": a new content that a killed writer left behind.
bool IsCopyOf(const std::string& entry, const std::string& base) {
  const std::string head = "." + base + ".", tail = ".tmp";
  if (entry.size() <= head.size() + tail.size() || entry.compare(0, head.size(), head) != 0 ||
      entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  std::string middle = entry.substr(head.size(), entry.size() - head.size() - tail.size());
  size_t dot = middle.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == middle.size()) return false;
  return middle.find_first_not_of("0123456789.") == std::string::npos &&
         middle.find('.', dot + 1) == std::string::npos;
}

// Every replacement is made under the file's lock, so a copy that is there
// now belongs to a writer that was killed before its rename: it goes.
void RemoveStaleCopies(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = ::readdir(d)) {
    if (IsCopyOf(e->d_name, base)) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

DosError ReplaceFileContents(const std::string& real_path, int old_fd,
                             std::span<const uint8_t> bytes, uint64_t nonce) {
  size_t slash = real_path.rfind('/');
  std::string dir = slash == 0 ? "/" : real_path.substr(0, slash);
  std::string base = real_path.substr(slash + 1);
  RemoveStaleCopies(dir, base);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmp = dir + (dir == "/" ? "." : "/.") + base + "." + std::to_string(::getpid()) + "." +
          std::to_string(nonce + attempt) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return DosErrorFromErrno(errno);
  }
  if (fd < 0) return kDosAccessDenied;
  DosError e = FillNewFile(fd, old_fd, bytes);
  if (::close(fd) != 0 && e == kDosOk) e = DosWriteErrorFromErrno(errno);
  if (e == kDosOk && ::rename(tmp.c_str(), real_path.c_str()) != 0) e = DosErrorFromErrno(errno);
  if (e != kDosOk) {
    ::unlink(tmp.c_str());
    return e;
  }
  return SyncDirectory(dir);
}

}  // namespace qx
