// Taking, keeping exact and writing back the indexes of large directories;
// see dir_indexes.h.
#include "platform/posix/files/dir_indexes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/posix/files/drive_map.h"

namespace qx {

namespace {

// The valid 8.3 names of directory `dir`, straight from the kernel's
// records (no string made of the thousands of others); false (errno set)
// when it cannot be read.
bool ReadIndexNames(const std::string& dir, std::vector<IndexName>* names) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buf(256 * 1024);
  ssize_t got;
  while ((got = ::getdents64(fd, buf.data(), buf.size())) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf.data() + at);
      at += d->d_reclen;
      if (std::optional<IndexName> n = IndexNameOf(d->d_name)) names->push_back(*n);
    }
  }
  const int err = errno;
  ::close(fd);
  errno = err;
  return got == 0;
}

}  // namespace

DirIndexes::~DirIndexes() {
  Keep();
}

DirIndexes::View& DirIndexes::Look(const std::string& host_dir) {
  auto [it, fresh] = views_.try_emplace(host_dir);
  View& v = it->second;
  if (!fresh) return v;
  // Watched before its stamp is taken: a change after the comparison
  // below is reported, one before it shows in the stamp.
  v.watch = watch_.Watch(host_dir);
  DirStamp now;
  if (v.watch < 0 || !StampOf(host_dir, &now)) return v;
  MappedNameIndex file = MappedNameIndex::Open(NameIndexPath(index_dir_, now));
  if (file.ok() && file.stamp() == now) {
    v.names.emplace(file.names());
    v.file = std::move(file);
    v.taken_at = now;
    ++taken_;
  }
  return v;
}

// A change tells only which name to look at: the name is then looked up,
// so that the index holds it as the directory does now, whatever the order
// the kernel reported the changes in (an exchange of two names reports
// each as gone and come).  A change after the lookup is reported at the
// next drain and looked up then.
bool DirIndexes::ApplyChanges() {
  std::vector<DirWatch::Change> changes;
  std::vector<int> lost;
  watch_.Drain(&changes, &lost);
  for (int wd : lost) {
    for (auto& [dir, v] : views_) {
      if (v.watch != wd) continue;
      v.watch = -1;
      v.names.reset();
    }
  }
  for (const DirWatch::Change& c : changes) {
    const std::optional<IndexName> n = IndexNameOf(c.name);
    if (!n) continue;
    for (auto& [dir, v] : views_) {
      if (v.watch != c.watch || !v.names) continue;
      struct stat st;
      if (::lstat(JoinHost(dir, c.name).c_str(), &st) == 0) {
        v.names->Add(*n);
      } else if (errno == ENOENT) {
        v.names->Remove(*n);
      } else {
        v.names.reset();  // not known: no index this run
      }
    }
  }
  return !changes.empty() || !lost.empty();
}

bool DirIndexes::Owner(const std::string& host_dir, const std::string& upper,
                       std::optional<std::string>* owner) {
  if (index_dir_.empty()) return false;
  View& v = Look(host_dir);
  if (v.watch < 0) return false;
  ApplyChanges();
  if (!v.names) return false;
  *owner = v.names->Owner(upper);
  return true;
}

// The directory's stamp once it is proof of the names' state: nothing was
// reported from before it was taken until the clock had moved a grain past
// it.  False when the directory keeps changing or its times are ahead of
// the clock.
bool DirIndexes::Settle(const std::string& host_dir, View& v, DirStamp* stamp) {
  for (int round = 0; round < 3; ++round) {
    ApplyChanges();
    if (v.watch < 0 || !v.names) return false;
    DirStamp s;
    if (!StampOf(host_dir, &s)) return false;
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t wait = std::max(Nanos(s.mtime), Nanos(s.ctime)) + kTimeGrain - Nanos(now);
    if (wait > kTimeGrain) return false;
    if (wait > 0) {
      // Until the clock is there, whatever signal comes meanwhile.
      const int64_t until = Nanos(now) + wait;
      const timespec at{static_cast<time_t>(until / 1000000000),
                        static_cast<long>(until % 1000000000)};
      while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
    }
    if (ApplyChanges()) continue;
    DirStamp again;
    if (!StampOf(host_dir, &again)) return false;
    if (!(again == s)) continue;
    *stamp = s;
    return v.watch >= 0 && v.names.has_value();
  }
  return false;
}

void DirIndexes::KeepOne(const std::string& host_dir, View& v) {
  const bool make = !v.names;
  if (make) {
    // Still watched: what changes during the read is applied after it.
    std::vector<IndexName> names;
    if (!ReadIndexNames(host_dir, &names)) return;
    v.names.emplace(std::move(names));
    ++made_;
  }
  DirStamp stamp;
  if (!Settle(host_dir, v, &stamp)) return;
  if (!make && !v.names->changed() && stamp == v.taken_at) return;  // its file says it all
  if (WriteNameIndex(NameIndexPath(index_dir_, stamp), stamp, v.names->All())) ++written_;
}

void DirIndexes::Keep() {
  if (views_.empty()) return;  // no large directory was looked into
  const bool writable = !index_dir_.empty() &&
                        ::faccessat(AT_FDCWD, index_dir_.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  for (auto& [dir, v] : views_) {
    if (writable && v.watch >= 0) KeepOne(dir, v);
  }
  views_.clear();
  watch_.Close();
}

}  // namespace qx
