// HostDos: directory searches, free space and the current drive.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/posix/files/host_dos.h"

namespace qx {

// A search still open in `rec` is ended first, so reusing a record without FindClose leaves no
// entry behind. `rec->search_id` must therefore be 0 or an id given out here.
DosError HostDos::FindFirst(const ShortString& pattern, uint8_t attr, SearchRec* rec) {
  FindClose(rec);
  std::string dir, last;
  if (DosError e = paths_.ResolveSearch(pattern, &dir, &last)) return e;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) searched_dirs_[dir] = {st.st_dev, st.st_ino};
  DirSearch search;
  if (DosError e = search.Start(paths_.names(), dir, last, attr)) return e;
  // The first match is fetched before the search is stored, so a pattern without a match takes no
  // slot.
  if (DosError e = search.Next(rec)) return e;
  // The record of the search dropped here gets kDosNoMoreFiles from its next FindNext.
  if (searches_.size() >= kMaxSearches) searches_.erase(searches_.begin());
  uint32_t id = next_search_++;
  // 0 marks a record without a search (see FindClose), so the counter skips it on wrapping.
  if (next_search_ == 0) next_search_ = 1;
  searches_[id] = std::move(search);
  rec->search_id = id;
  return kDosOk;
}

DosError HostDos::FindNext(SearchRec* rec) {
  auto it = searches_.find(rec->search_id);
  if (it == searches_.end()) return kDosNoMoreFiles;
  DosError e = it->second.Next(rec);
  if (e != kDosOk) FindClose(rec);
  return e;
}

void HostDos::FindClose(SearchRec* rec) {
  if (rec->search_id != 0) searches_.erase(rec->search_id);
  rec->search_id = 0;
}

int64_t HostDos::DiskFreeBytes(uint8_t drive) {
  // 0 is the current drive, 1 is A and 26 is Z.
  char letter = drive == 0 ? CurrentDriveLetter() : static_cast<char>('A' + drive - 1);
  if (drive > 26) return -1;
  // When no mapped drive holds the current directory, its own file system
  // stands for the current drive.
  const bool current_unmapped =
      letter == CurrentDriveLetter() && paths_.drives().DriveOfCurrentDir() == 0;
  const std::string& root =
      current_unmapped ? paths_.drives().current_dir() : paths_.drives().root(letter);
  struct statvfs vfs;
  if (root.empty() || ::statvfs(root.c_str(), &vfs) != 0) return -1;
  // f_bavail counts units of f_frsize: 1000 of 4096 bytes give 4096000.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

char HostDos::CurrentDriveLetter() {
  return paths_.drives().CurrentDriveLetter();
}

}  // namespace qx
