// Watching host directories through inotify; see dir_watch.h.
#include "platform/posix/files/dir_watch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qx {

namespace {

// Keeps one non-blocking inotify descriptor, opened by the first Watch that passes the file system
// check, and the ids of the watches still live on it. Drain reads the queue until it is empty and
// sorts events into changed names and lost watches. A lost watch leaves the list, so whatever is
// still queued for it is dropped.
constexpr uint32_t kAdded = IN_CREATE | IN_MOVED_TO;
constexpr uint32_t kRemoved = IN_DELETE | IN_MOVED_FROM;
// The directory itself went, or its watch did.
constexpr uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

bool IsLocalFileSystem(long type) {
  // Where long has 32 bits, the btrfs and f2fs numbers can arrive negative; as unsigned they match
  // the constants.
  switch (static_cast<unsigned long>(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
      return true;
    default:
      return false;
  }
}

DirWatch::~DirWatch() {
  Close();
}

void DirWatch::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  watches_.clear();
}

int DirWatch::Watch(const std::string& dir) {
  struct statfs fs;
  if (::statfs(dir.c_str(), &fs) != 0 || !IsLocalFileSystem(static_cast<long>(fs.f_type))) {
    return -1;
  }
  if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return -1;
  // The directory a link leads to, as stat finds it.
  const int wd = ::inotify_add_watch(
      fd_, dir.c_str(), kAdded | kRemoved | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (wd >= 0) watches_.push_back(wd);
  return wd;
}

void DirWatch::Drain(std::vector<Change>* changes, std::vector<int>* lost) {
  if (fd_ < 0) return;
  alignas(inotify_event) char buf[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // EAGAIN: nothing more
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // e->len counts the NUL padding after the name: a 16-byte header with a len of 16 steps 32
      // bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      // Must come before the lookup by id, since an overflow event carries wd -1 and would be
      // skipped there.
      if (e->mask & IN_Q_OVERFLOW) {
        lost->insert(lost->end(), watches_.begin(), watches_.end());
        for (int wd : watches_) ::inotify_rm_watch(fd_, wd);
        watches_.clear();
        continue;
      }
      // Removing a watch queues IN_IGNORED for it; skipping ids no longer listed keeps that from
      // reporting the watch lost a second time.
      if (std::find(watches_.begin(), watches_.end(), e->wd) == watches_.end()) continue;
      if (e->mask & kGone) {
        lost->push_back(e->wd);
        ::inotify_rm_watch(fd_, e->wd);
        std::erase(watches_, e->wd);
        continue;
      }
      if ((e->mask & (kAdded | kRemoved)) == 0 || e->len == 0) continue;
      changes->push_back(Change{e->wd, std::string(e->name)});
    }
  }
}

}  // namespace qx
