// The DOS file services on a Linux host: DOS paths through the drive map
// (dos_path.h), directory searches with aliases for names DOS cannot show
// (dir_search.h), attributes from modes and user.DOSATTRIB (dos_attrib.h),
// errno as DOS error numbers (errno_map.h), and crash-safe replacement of
// shared files (replace_file.h).
//
// As on DOS, a read-only file (or a directory) is never opened for writing,
// never emptied by Create and never deleted: that is error 5, for root too.
// Only regular files are opened; a registered device name ("EMMXXXX0") opens
// in any directory, reads nothing and swallows every write.  A write that
// the disk cannot hold (ENOSPC, EFBIG) stores what fits and reports success
// with the shorter count, as DOS does; the caller compares counts.  Host
// descriptors are close-on-exec.  Paths follow symbolic links (the sysop's
// links into shared directories work); searches never show them.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/posix/files/dir_search.h"
#include "platform/posix/files/dos_path.h"
#include "platform/posix/files/handle_table.h"
#include "platform/posix/files/replace_file.h"

namespace qx {

class HostDos final : public Dos {
 public:
  // `drives[0]` is A: a host directory, or empty for no such drive.
  explicit HostDos(std::array<std::string, 26> drives);

  void RegisterDevice(const std::string& name);
  void set_current_dir(const std::string& host_dir);
  // Where the indexes of large directories are kept between runs (empty:
  // nowhere); see dir_indexes.h.
  void set_index_dir(std::string dir) { paths_.names().set_index_dir(std::move(dir)); }

  DosError Open(const ShortString& path, OpenMode mode, DosHandle* handle) override;
  DosError Create(const ShortString& path, uint8_t attr, DosHandle* handle) override;
  DosError Read(DosHandle h, void* buf, uint32_t count, uint32_t* got) override;
  DosError Write(DosHandle h, const void* buf, uint32_t count, uint32_t* put) override;
  DosError Seek(DosHandle h, int64_t offset) override;
  DosError FileSize(DosHandle h, int64_t* size) override;
  DosError Close(DosHandle h) override;
  // Inside the kernel: copy_file_range on one file system, sendfile across,
  // a bounded buffer where neither serves (host_dos_copy.cpp).
  DosError CopyData(DosHandle from, DosHandle to, uint32_t count, CopyCount* c) override;
  DosError Commit(DosHandle h) override;
  DosError Delete(const ShortString& path) override;
  DosError Rename(const ShortString& from, const ShortString& to) override;
  DosError CreateTemp(const ShortString& dir, ShortString* path, DosHandle* handle) override;
  DosError CreateWorkFile(const ShortString& dir, const ShortString& tag, ShortString* path,
                          DosHandle* handle) override;
  DosError ListWorkFiles(const ShortString& dir, const ShortString& tag,
                         std::vector<ShortString>* paths) override;
  DosError OpenNoFollow(const ShortString& path, OpenMode mode, DosHandle* handle) override;
  DosError Identify(DosHandle h, FileIdentity* id) override;
  DosError CommitDirectory(const ShortString& dir) override;
  DosError DeleteIfSame(const ShortString& path, DosHandle h) override;
  DosError GetAttr(const ShortString& path, uint8_t* attr) override;
  DosError SetAttr(const ShortString& path, uint8_t attr) override;
  DosError FindFirst(const ShortString& pattern, uint8_t attr, SearchRec* rec) override;
  DosError FindNext(SearchRec* rec) override;
  void FindClose(SearchRec* rec) override;
  int64_t DiskFreeBytes(uint8_t drive) override;
  char CurrentDriveLetter() override;
  DosError HostPath(const ShortString& path, std::string* host) override;
  DosError LockExclusive(DosHandle h) override;
  DosError TryLockExclusive(DosHandle h) override;
  bool SameFile(DosHandle h, const ShortString& path) override;
  DosError ReplaceContents(DosHandle h, const ShortString& path,
                           std::span<const uint8_t> bytes) override;
  DosError ProgramFile(const ShortString& path) override;
  DosError CreateUnnamedFile(const ShortString& dir, DosHandle* handle) override;
  DosError CreateLinkableFile(const ShortString& dir, DosHandle* handle) override;
  DosError LinkFile(DosHandle h, const ShortString& path) override;
  DosError ReplaceFromFile(DosHandle h, const ShortString& path, DosHandle from) override;
  DosError ReplaceSpliced(DosHandle h, const ShortString& path,
                          std::span<const Part> parts) override;
  DosError LockQueue(const ShortString& path, DosHandle* handle) override;

 private:
  static constexpr size_t kMaxSearches = 64;

  bool IsDevice(const ShortString& path) const;
  DosError AddHandle(const OpenFile& f, DosHandle* handle);
  // `host` relative to the directory open as `at`, when given; `size`, when
  // given, receives the file's size as the open found it.
  DosError OpenExisting(const std::string& host, OpenMode mode, bool truncate, int* fd,
                        int64_t* size, int extra_flags = 0, int at = AT_FDCWD);
  // Opens the directory holding `r`'s last name (see searched_dirs_).
  DosError OpenDirectoryOf(const ResolvedPath& r, int* dir);
  // The host directory that a directory text names (as CreateTemp takes it).
  DosError ResolveDirectory(const ShortString& dir, std::string* host_dir);
  DosError ApplyCreateAttr(int fd, uint8_t attr, bool existed);
  // Resolves a path that must name an existing file or directory.
  DosError ResolveExisting(const ShortString& path, ResolvedPath* r);
  // The real file an existing path names, symbolic links resolved.
  DosError RealFile(const ShortString& path, std::string* real);
  ReplaceOptions NextReplace(const std::string& real);

  DosPaths paths_;
  HandleTable handles_;
  std::vector<std::string> devices_;  // upper case
  std::map<uint32_t, DirSearch> searches_;
  // Each host directory a search read, and who it was (device, inode).
  std::map<std::string, std::pair<dev_t, ino_t>> searched_dirs_;
  uint32_t next_search_ = 1;
  uint64_t replace_count_ = 0;
  std::set<std::string> swept_;  // files whose left copies this run swept
  mode_t umask_;
};

}  // namespace qx
