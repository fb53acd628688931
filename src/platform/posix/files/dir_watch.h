// The names that come and go in watched host directories, as this host's
// kernel reports them (inotify), in the order they happened, whoever made
// the change.  A file system that other hosts change too (a network or
// FUSE one) is never watched: the kernel does not see their changes.
#pragma once

#include <string>
#include <vector>

namespace qx {

class DirWatch {
 public:
  DirWatch() = default;
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // A watch on directory `dir` (its id), or -1 when it cannot be watched:
  // not a local file system, or no watch to be had (limits).
  int Watch(const std::string& dir);

  // A name that came or went (made, removed, moved in or out).
  struct Change {
    int watch = -1;
    std::string name;
  };
  // Every change reported since the last call, in order; `lost` gets the
  // watches whose changes the kernel could not all report (they are
  // watched no longer), or every watch when its queue overflowed.
  void Drain(std::vector<Change>* changes, std::vector<int>* lost);
  // Watches nothing any more.
  void Close();

 private:
  int fd_ = -1;
  std::vector<int> watches_;
};

// Whether a file system of this type is changed only through this host's
// kernel (local disks and memory).
bool IsLocalFileSystem(long type);

}  // namespace qx
