// Crash-safe replacement of a file's contents; see replace_file.h.
#include "platform/posix/files/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/posix/files/dos_attrib.h"
#include "platform/posix/files/errno_map.h"
#include "platform/posix/host/host_util.h"

namespace qx {

namespace {

DosError WriteBlock(int fd, std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return WriteAll(fd, text) ? kDosOk : DosWriteErrorFromErrno(errno);
}

// Owner comes before mode because a change of owner can clear the set-user-ID and set-group-ID
// bits, which the later fchmod then puts back.
DosError CopyOwnerAndMode(int fd, int old_fd) {
  struct stat old;
  if (::fstat(old_fd, &old) != 0) return DosErrorFromErrno(errno);
  // EPERM is tolerated only when not root; the new file then keeps this process as its owner. Any
  // other failure stops the replacement.
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 && !(errno == EPERM && ::geteuid() != 0)) {
    return DosErrorFromErrno(errno);
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return DosErrorFromErrno(errno);
  char attr[256];
  ssize_t n = ::fgetxattr(old_fd, kDosAttribXattr, attr, sizeof attr);
  // A negative n, from a missing attribute or one longer than 256 bytes, just skips the copy.
  if (n >= 0) ::fsetxattr(fd, kDosAttribXattr, attr, static_cast<size_t>(n), 0);  // best effort
  return kDosOk;
}

// Writes `length` bytes of `src_fd` from offset `from` (to its end when
// `length` is negative) at the position of `fd`, through one bounded buffer
// (which measured faster here than the kernel's copy).  A source that ends
// before `length` bytes is error 100.
DosError CopyStretch(int fd, int src_fd, int64_t from, int64_t length) {
  constexpr int64_t kStretchBlock = 256 * 1024;
  const bool to_end = length < 0;
  // The buffer is no larger than the stretch: 1000 bytes take a 1000-byte buffer, while 600 KiB go
  // in rounds of at most 256 KiB. A length of 0 gives an empty buffer and the loop never runs.
  std::vector<uint8_t> buf(
      static_cast<size_t>(to_end ? kStretchBlock : std::min(length, kStretchBlock)));
  off_t in = static_cast<off_t>(from);
  for (int64_t left = to_end ? INT64_MAX : length; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, buf.size()));
    // pread takes its own offset and leaves the position of src_fd alone, so parts may name
    // stretches of the old file in any order or repeatedly.
    ssize_t n = ::pread(src_fd, buf.data(), want, in);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosReadErrorFromErrno(errno);
    if (n == 0) return to_end ? kDosOk : kDosReadPastEnd;
    if (DosError e = WriteBlock(fd, std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)))) {
      return e;
    }
    in += n;
    left -= n;
  }
  return kDosOk;
}

// Writes the whole content of `src_fd`, from its start, at the position of `fd`.
DosError CopyAll(int fd, int src_fd) {
  return CopyStretch(fd, src_fd, 0, -1);
}

using ContentWriter = std::function<DosError(int fd)>;

DosError FillNewFile(int fd, int old_fd, const ContentWriter& write) {
  if (DosError e = write(fd)) return e;
  // The content is flushed before Replace renames the file, so a crash cannot leave the real name
  // on unwritten data.
  if (::fsync(fd) != 0) return DosWriteErrorFromErrno(errno);
  return CopyOwnerAndMode(fd, old_fd);
}

DosError SyncDirectory(const std::string& dir) {
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return kDosOk;  // the rename stands; nothing more to flush with
  int rc = ::fsync(d);
  // Saved at once, since close may overwrite errno.
  int err = errno;
  ::close(d);
  // EINVAL means the file system cannot fsync a directory, which counts as success.
  return (rc == 0 || err == EINVAL) ? kDosOk : DosWriteErrorFromErrno(err);
}

}  // namespace

// For base A.TXT, ".A.TXT.812.5.tmp" leaves the middle "812.5" and matches; ".A.TXT.812.tmp" has
// no second number and does not.
bool IsLeftCopy(const std::string& entry, const std::string& base) {
  const std::string head = "." + base + ".", tail = ".tmp";
  // The length test comes first so that head and tail cannot overlap and the middle has at least
  // one character.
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

namespace {

// Every replacement is made under the file's lock, so a copy that is there
// now belongs to a writer that was killed before its rename: it goes.
void RemoveStaleCopies(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = ::readdir(d)) {
    // A failed removal is ignored: CreateNewCopy steps past a name that is still taken.
    if (IsLeftCopy(e->d_name, base)) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Creates the new file beside the real one; -1 and the error when the
// directory refuses it.
int CreateNewCopy(const std::string& dir, const std::string& base, uint64_t nonce, std::string* tmp,
                  DosError* error, int* err_no) {
  // Each attempt adds one to the nonce, so a nonce of 7 tries 7 to 106 before giving up with
  // access denied.
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tmp = dir + (dir == "/" ? "." : "/.") + base + "." + std::to_string(::getpid()) + "." +
           std::to_string(nonce + attempt) + ".tmp";
    // Mode 0600 keeps the content private until CopyOwnerAndMode applies the old file's mode.
    int fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      *err_no = errno;
      *error = DosErrorFromErrno(errno);
      return -1;
    }
  }
  *err_no = EEXIST;
  *error = kDosAccessDenied;
  return -1;
}

// Sets *create_errno only when the new file cannot be created, so a caller can tell that nothing
// has been written yet.
DosError Replace(const std::string& real_path, int old_fd, const ContentWriter& write,
                 const ReplaceOptions& o, int* create_errno) {
  // The path must contain a slash; for "/A.TXT" it is at 0 and the directory becomes "/".
  size_t slash = real_path.rfind('/');
  std::string dir = slash == 0 ? "/" : real_path.substr(0, slash);
  std::string base = real_path.substr(slash + 1);
  if (o.sweep) RemoveStaleCopies(dir, base);
  const uint64_t nonce = o.nonce;
  std::string tmp;
  DosError e = kDosOk;
  int fd = CreateNewCopy(dir, base, nonce, &tmp, &e, create_errno);
  if (fd < 0) return e;
  e = FillNewFile(fd, old_fd, write);
  // close can report a late write error, but an earlier error is kept.
  if (::close(fd) != 0 && e == kDosOk) e = DosWriteErrorFromErrno(errno);
  if (e == kDosOk && ::rename(tmp.c_str(), real_path.c_str()) != 0) e = DosErrorFromErrno(errno);
  if (e != kDosOk) {
    ::unlink(tmp.c_str());
    return e;
  }
  return SyncDirectory(dir);
}

DosError RewriteInPlace(int old_fd, int src_fd) {
  // Writing goes by the descriptor's position, which earlier use may have moved.
  if (::lseek(old_fd, 0, SEEK_SET) < 0) return DosErrorFromErrno(errno);
  if (DosError e = CopyAll(old_fd, src_fd)) return e;
  // The position after the copy is the new length: 4000 bytes written over 10000 cut the file at
  // 4000.
  off_t end = ::lseek(old_fd, 0, SEEK_CUR);
  if (end < 0 || ::ftruncate(old_fd, end) != 0) return DosWriteErrorFromErrno(errno);
  if (::fsync(old_fd) != 0 && errno != EINVAL) return DosWriteErrorFromErrno(errno);
  return kDosOk;
}

}  // namespace

DosError ReplaceFileParts(const std::string& real_path, int old_fd,
                          std::span<const Dos::Part> parts, const ReplaceOptions& o) {
  int create_errno = 0;
  auto write = [&](int fd) {
    for (const Dos::Part& p : parts) {
      // A part without bytes is a stretch of the old file; a negative length runs to its end.
      DosError e =
          p.bytes.empty() ? CopyStretch(fd, old_fd, p.from, p.length) : WriteBlock(fd, p.bytes);
      if (e != kDosOk) return e;
    }
    return kDosOk;
  };
  return Replace(real_path, old_fd, write, o, &create_errno);
}

DosError ReplaceFileFrom(const std::string& real_path, int old_fd, int src_fd,
                         const ReplaceOptions& o) {
  int create_errno = 0;
  DosError e = Replace(
      real_path, old_fd, [&](int fd) { return CopyAll(fd, src_fd); }, o, &create_errno);
  // Only a refused creation leads here; later failures leave create_errno at 0 and are returned as
  // they are.
  if (create_errno == EACCES || create_errno == EPERM) return RewriteInPlace(old_fd, src_fd);
  return e;
}

}  // namespace qx
