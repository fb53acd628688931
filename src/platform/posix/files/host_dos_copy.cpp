// HostDos: the block copy done by the kernel.  copy_file_range serves two
// files on one file system, sendfile two on different ones; where neither
// serves (an old kernel, a file system that refuses both, or an error the
// kernel's copy cannot pin on one side) the bytes go through one bounded
// buffer, whose read and write tell a read fault from a write fault.  Each
// ends like a Read and a Write of the same count: a full disk stores what
// fits and is no error.  What a call stored starts on its way to the disk
// at once (a copy is committed when it is whole), so the commit waits only
// for the last pass instead of the whole file.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/posix/files/errno_map.h"
#include "platform/posix/files/host_dos.h"

namespace qx {
namespace {

enum class CopyWay : uint8_t { kRange, kSendfile, kBuffer };

constexpr size_t kBufferBytes = 1u << 20;

struct Copier {
  int in, out;
  CopyWay way = CopyWay::kRange;
  std::unique_ptr<uint8_t[]> buffer;

  // One step of at most `want` bytes: bytes read into `got`, stored into
  // `put`; -1 with errno on failure, `target_failed` telling which side.
  int Step(size_t want, size_t* got, size_t* put, bool* target_failed) {
    *got = *put = 0;
    for (;;) {
      ssize_t n = -1;
      if (way == CopyWay::kRange) {
        n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      } else if (way == CopyWay::kSendfile) {
        n = ::sendfile(out, in, nullptr, want);
      } else {
        return Buffered(want, got, put, target_failed);
      }
      if (n >= 0) {
        *got = *put = static_cast<size_t>(n);
        return 0;
      }
      if (errno == EINTR) continue;
      if (IsDiskFullErrno(errno)) {
        *target_failed = true;
        return -1;
      }
      // This way cannot do it (EXDEV, EINVAL, ENOSYS, ...) or failed: the
      // next one, down to the buffer.
      way = way == CopyWay::kRange ? CopyWay::kSendfile : CopyWay::kBuffer;
    }
  }

  int Buffered(size_t want, size_t* got, size_t* put, bool* target_failed) {
    if (!buffer) buffer = std::make_unique<uint8_t[]>(kBufferBytes);
    want = std::min(want, kBufferBytes);
    ssize_t n;
    while ((n = ::read(in, buffer.get(), want)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return static_cast<int>(n);
    *got = static_cast<size_t>(n);
    while (*put < *got) {
      ssize_t w = ::write(out, buffer.get() + *put, *got - *put);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && IsDiskFullErrno(errno)) return 0;
      if (w <= 0) {
        *target_failed = w < 0;
        return static_cast<int>(w);
      }
      *put += static_cast<size_t>(w);
    }
    return 0;
  }
};

// The bytes of `count` the source still had when the target's disk filled
// at its current position (at least one: the disk filled before the
// source's end): taken from it, as a Read would have taken them.
uint32_t TakeUnstored(int in, uint32_t count) {
  struct stat st;
  off_t at = ::lseek(in, 0, SEEK_CUR);
  if (at < 0 || ::fstat(in, &st) != 0 || st.st_size <= at) return 1;
  uint32_t rest = static_cast<uint32_t>(std::min<int64_t>(count, st.st_size - at));
  ::lseek(in, rest, SEEK_CUR);
  return std::max<uint32_t>(rest, 1);
}

// One call's passes: until `count` bytes are taken, the source ends or the
// target's disk fills.
DosError CopyPass(Copier& copier, uint32_t count, CopyCount* c) {
  while (c->got < count) {
    size_t got = 0, put = 0;
    bool target_failed = false;
    int r = copier.Step(count - c->got, &got, &put, &target_failed);
    c->got += static_cast<uint32_t>(got);
    c->put += static_cast<uint32_t>(put);
    if (r < 0 && IsDiskFullErrno(errno) && target_failed) {
      if (got == put) c->got += TakeUnstored(copier.in, count - c->got);
      return kDosOk;
    }
    if (r < 0) {
      c->target_failed = target_failed;
      return target_failed ? DosWriteErrorFromErrno(errno) : DosReadErrorFromErrno(errno);
    }
    if (put < got) return kDosOk;  // the buffer's write found the disk full
    if (got == 0) break;           // the source's end
  }
  return kDosOk;
}

}  // namespace

DosError HostDos::CopyData(DosHandle from, DosHandle to, uint32_t count, CopyCount* c) {
  *c = CopyCount{};
  OpenFile* src = handles_.Get(from);
  OpenFile* dst = handles_.Get(to);
  if (src == nullptr || dst == nullptr || src->device || dst->device ||
      src->mode == OpenMode::kWrite || dst->mode == OpenMode::kRead) {
    return Dos::CopyData(from, to, count, c);  // the errors and devices of Read and Write
  }
  Copier copier{src->fd, dst->fd, CopyWay::kRange, nullptr};
  const off_t start = ::lseek(dst->fd, 0, SEEK_CUR);
  DosError e = CopyPass(copier, count, c);
  // A hint only: where the file system has no write-back (or refuses),
  // the commit does it all.
  if (start >= 0 && c->put > 0) ::sync_file_range(dst->fd, start, c->put, SYNC_FILE_RANGE_WRITE);
  return e;
}

}  // namespace qx
