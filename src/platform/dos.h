// The DOS file services the program relies on (interrupt 21h): open, create,
// read, write, seek, close, delete, attributes, directory search, free space
// and the current drive.  Paths are DOS texts (CP437 ShortStrings): a drive
// path such as C:\TG\DATA\STATUS.DAT goes through the drive map, a host path
// such as /srv/bbs/data/ is taken from the root; see files/dos_path.h.
//
// Every call returns a DOS error number (0 for success).  Nothing here ends
// the run: the automatic stop for unchecked operations is record_file.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/short_string.h"

namespace qx {

// DOS error numbers, as the program shows and returns them.
enum DosError : uint16_t {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosNotEnoughMemory = 8,
  kDosInvalidFormat = 11,
  kDosInvalidDrive = 15,
  kDosNotSameDevice = 17,  // a rename across drives
  kDosNoMoreFiles = 18,
  kDosReadFault = 30,      // a damaged file, not a short one
  kDosLockViolation = 33,  // a region another process has locked
  kDosReadPastEnd = 100,
  kDosDiskWriteError = 101,
  kDosFileNotOpen = 103,
};

// DOS file attribute bits.
enum DosAttr : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

enum class OpenMode : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };

using DosHandle = int32_t;
constexpr DosHandle kNoHandle = -1;

// Who a file is, as the host tells it: what a name is checked against
// before the program trusts it again (a file replaced, linked or swapped
// for a link since it was looked at is another file).
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  uint32_t links = 0;    // hard links to it
  bool regular = false;  // a plain file (no directory, pipe, device or link)
  int64_t size = 0;      // bytes, when it was looked at
  int64_t mtime = 0;     // last modification, seconds since 1970 (UTC)
  // One file: the same inode number.  The device number is left out: each
  // mount of one network file system (NFS, FUSE) has its own, so a file
  // recorded through one mount would be another file through the next.
  bool SameFile(const FileIdentity& o) const { return inode == o.inode; }
};

// One entry of a directory search: what DOS puts into the DTA.
struct SearchRec {
  uint8_t Attr = 0;
  uint32_t Time = 0;  // packed DOS date (high word) and time (low word), local time
  // 32-bit, as DOS reports it: read unsigned, it holds sizes up to 4 GiB - 1
  int32_t Size = 0;
  ShortString Name;        // upper-case 8.3 name, or its alias
  uint32_t search_id = 0;  // the machine's search in progress; 0 = none
  FileIdentity Identity;   // the entry itself as the search saw it
};

// Packed DOS time stamp fields.
struct DosStamp {
  int year, month, day, hour, minute, second;
};
inline DosStamp UnpackDosTime(uint32_t t) {
  uint16_t date = static_cast<uint16_t>(t >> 16), time = static_cast<uint16_t>(t);
  return DosStamp{1980 + (date >> 9), (date >> 5) & 15, date & 31,
                  time >> 11,         (time >> 5) & 63, (time & 31) * 2};
}

// What one CopyData call moved: `got` bytes taken from the source, `put`
// of them stored by the target; when the call fails, `target_failed` says
// which side the error came from.
struct CopyCount {
  uint32_t got = 0;
  uint32_t put = 0;
  bool target_failed = false;
};

class Dos {
 public:
  virtual ~Dos() = default;

  // Open an existing file (3Dh).  kReadWrite fails with 5 on a read-only file
  // or a directory, even when the process runs as root.
  virtual DosError Open(const ShortString& path, OpenMode mode, DosHandle* handle) = 0;
  // Create, or empty an existing file (3Ch), with the given attributes.
  virtual DosError Create(const ShortString& path, uint8_t attr, DosHandle* handle) = 0;
  virtual DosError Read(DosHandle h, void* buf, uint32_t count, uint32_t* got) = 0;
  virtual DosError Write(DosHandle h, const void* buf, uint32_t count, uint32_t* put) = 0;
  virtual DosError Seek(DosHandle h, int64_t offset) = 0;  // from the start
  virtual DosError FileSize(DosHandle h, int64_t* size) = 0;
  virtual DosError Close(DosHandle h) = 0;
  // Copies up to `count` bytes from the position of `from` to the position
  // of `to`, advancing both, with the result of a Read of `count` bytes and
  // a Write of what it got: fewer than `count` taken only at the source's
  // end, fewer put than got only when the target's disk is full (then the
  // copy stops there).  This one goes through Read and Write in blocks of
  // kCopyBlock bytes; a host may copy inside its kernel instead.
  static constexpr uint32_t kCopyBlock = 10240;
  virtual DosError CopyData(DosHandle from, DosHandle to, uint32_t count, CopyCount* c);
  // Flush the file's data to the disk (the 45h/3Eh commit).
  virtual DosError Commit(DosHandle h) = 0;
  virtual DosError Delete(const ShortString& path) = 0;
  // 56h: renames (or moves within a drive) a file.  Never replaces an
  // existing file: that is error 5, as on DOS.
  // A service the machine lacks answers 1, "invalid function", as DOS does.
  virtual DosError Rename(const ShortString& /*from*/, const ShortString& /*to*/) {
    return kDosInvalidFunction;
  }
  // 5Ah: creates a new file with a unique name in directory `dir` (a
  // directory text ending in "\" or "/", or empty for the current
  // directory), hidden from directory searches, and gives its full path.
  // The file is held under its exclusive lock until it is closed, so a
  // copy whose lock is free was left by a run that ended (see
  // ListWorkFiles).
  virtual DosError CreateTemp(const ShortString& /*dir*/, ShortString* /*path*/,
                              DosHandle* handle) {
    *handle = kNoHandle;
    return kDosInvalidFunction;
  }
  // A new file in directory `dir` (a directory text as for CreateTemp)
  // that has no name until LinkFile gives it one: a run that ends before
  // then leaves nothing of it behind, so there is nothing to sweep.  1,
  // "invalid function", where the directory's file system cannot make such
  // a file; the caller then makes a named one (CreateTemp).
  virtual DosError CreateLinkableFile(const ShortString& /*dir*/, DosHandle* handle) {
    *handle = kNoHandle;
    return kDosInvalidFunction;
  }
  // Gives the file made by CreateLinkableFile (open as `h`) the name
  // `path`, in that same directory.  Never replaces an existing file: that
  // is error 5, as for Rename.
  virtual DosError LinkFile(DosHandle /*h*/, const ShortString& /*path*/) {
    return kDosInvalidFunction;
  }
  // As CreateTemp, for a work file whose name ends in `tag` (such as
  // ".dlv"), so that work files of one kind are told from the others.
  virtual DosError CreateWorkFile(const ShortString& /*dir*/, const ShortString& /*tag*/,
                                  ShortString* /*path*/, DosHandle* handle) {
    *handle = kNoHandle;
    return kDosInvalidFunction;
  }
  // The paths of the work files in `dir` made by CreateWorkFile with `tag`
  // (by CreateTemp for an empty tag), live or left behind, in name order.
  virtual DosError ListWorkFiles(const ShortString& /*dir*/, const ShortString& /*tag*/,
                                 std::vector<ShortString>* paths) {
    paths->clear();
    return kDosInvalidFunction;
  }
  // As Open, but a symbolic link under the last name is not followed, and
  // anything other than a regular file (a link, a pipe, a device, a
  // directory) is error 5; nothing is read from it.
  virtual DosError OpenNoFollow(const ShortString& /*path*/, OpenMode /*mode*/, DosHandle* handle) {
    *handle = kNoHandle;
    return kDosInvalidFunction;
  }
  // Who the open file is.
  virtual DosError Identify(DosHandle /*h*/, FileIdentity* /*id*/) { return kDosInvalidFunction; }
  // Flushes directory `dir` to the disk: the names created, renamed or
  // deleted in it.  A directory text as for CreateTemp.
  virtual DosError CommitDirectory(const ShortString& /*dir*/) { return kDosInvalidFunction; }
  // Deletes `path` only while the name itself (no link followed) still
  // names the file open as `h`; 2, and nothing deleted, when it names
  // another file or none.  Read-only is no bar: the program erases only what it
  // has checked.
  virtual DosError DeleteIfSame(const ShortString& /*path*/, DosHandle /*h*/) {
    return kDosInvalidFunction;
  }
  virtual DosError GetAttr(const ShortString& path, uint8_t* attr) = 0;
  virtual DosError SetAttr(const ShortString& path, uint8_t attr) = 0;

  // Directory search (4Eh/4Fh).  Entries come in name order; only regular
  // files (plus, when asked for, directories); symbolic links never.  An entry
  // that disappeared since FindFirst is skipped.  Returns 18 at the end.
  virtual DosError FindFirst(const ShortString& pattern, uint8_t attr, SearchRec* rec) = 0;
  virtual DosError FindNext(SearchRec* rec) = 0;
  virtual void FindClose(SearchRec* rec) = 0;

  // 36h: free bytes on drive (1 = A), or -1 for an invalid drive.
  virtual int64_t DiskFreeBytes(uint8_t drive) = 0;
  // 19h: the current drive as an upper-case letter.
  virtual char CurrentDriveLetter() = 0;

  // The host file a DOS path names (for executing a child), or an error.
  virtual DosError HostPath(const ShortString& path, std::string* host) = 0;

  // Shared-file support for the BBS's files.
  // Blocks until this process holds the exclusive advisory lock on the open
  // file.  The lock goes with Close().
  virtual DosError LockExclusive(DosHandle h) = 0;
  // Takes the exclusive advisory lock on the open file if no other process
  // holds it; kDosLockViolation when one does.  The lock goes with Close().
  virtual DosError TryLockExclusive(DosHandle /*h*/) { return kDosInvalidFunction; }
  // True when `path` still names the very file that `h` has open (a listing
  // that another node replaced meanwhile is no longer the same file).
  virtual bool SameFile(DosHandle h, const ShortString& path) = 0;
  // Replaces the file at `path` (open as `h`, locked) with `bytes`: written
  // to a temporary file in the same directory, flushed, given the old file's
  // mode and owner, renamed over it, and the directory flushed.  A failure at
  // any point leaves the old file as it was and removes the temporary file.
  virtual DosError ReplaceContents(DosHandle h, const ShortString& path,
                                   std::span<const uint8_t> bytes) = 0;

  // A replacement's new content given in parts: bytes of the caller's, or
  // a stretch of the old file (`length` bytes from offset `from`), so that a
  // large file is rewritten without holding it in memory.
  struct Part {
    std::span<const uint8_t> bytes;
    int64_t from = 0, length = 0;  // used when `bytes` is empty
  };
  // ReplaceContents with the new content made of `parts`, in order.  A
  // stretch that reaches past the old file's end is error 100, and the old
  // file stays as it was.
  virtual DosError ReplaceSpliced(DosHandle /*h*/, const ShortString& /*path*/,
                                  std::span<const Part> /*parts*/) {
    return kDosInvalidFunction;
  }
  // The queue of a shared file that is replaced as a whole: opens (creating
  // it empty when missing) the hidden file ".NAME.lck" beside the real file
  // that `path` names, NAME being its host name, and blocks until this
  // process holds that file's exclusive lock; the lock goes with Close().
  // The lock file is never replaced or removed, so every waiter waits on the
  // same file and wakes once, when it is its turn.  An error (and no
  // handle) when the file cannot be made or opened there.
  virtual DosError LockQueue(const ShortString& /*path*/, DosHandle* handle) {
    *handle = kNoHandle;
    return kDosInvalidFunction;
  }

  // Services for the transfer program and its log.
  // Whether `path` names an existing regular file that this process may
  // execute: 0, or 2, 3 (not there) or 5 (not a regular file, or not ours
  // to run).  The file need not be writable.
  virtual DosError ProgramFile(const ShortString& /*path*/) { return kDosInvalidFunction; }
  // Creates a work file in directory `dir` (as for CreateTemp) that has no
  // name: no other process can open, change or remove it, and it is gone
  // with its Close or the end of the process, however that comes.
  virtual DosError CreateUnnamedFile(const ShortString& /*dir*/, DosHandle* handle) {
    *handle = kNoHandle;
    return kDosInvalidFunction;
  }
  // ReplaceContents with the whole content of the open file `from` (read
  // from its start), streamed.  Where the directory cannot take a new file,
  // `h` (open for read-and-write and locked) is rewritten in place from its
  // start, cut at the new end and flushed.
  virtual DosError ReplaceFromFile(DosHandle /*h*/, const ShortString& /*path*/,
                                   DosHandle /*from*/) {
    return kDosInvalidFunction;
  }
};

// The whole content of the open file h, read from its start in large
// blocks.  A file that ends before its size is read gives kDosReadPastEnd.
DosError ReadWhole(Dos& dos, DosHandle h, std::vector<uint8_t>* out);
// The whole file at path, opened read-only and closed again.
DosError ReadWholeFile(Dos& dos, const ShortString& path, std::vector<uint8_t>* out);

}  // namespace qx
