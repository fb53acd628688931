// A Dos that fails chosen calls of another Dos, for tests of how the program
// meets I/O failures.  It counts every call (all kinds together and each
// kind on its own) and logs their kinds, so a test can run a session once,
// read how many operations it made, and then fail each of them in turn.
//
// A failed call does not reach the wrapped Dos, except Close (the handle is
// released all the same, as on the host) and a short read.  Faults:
//   kFileNotFound  2
//   kAccessDenied  5
//   kDiskFull      Write stores nothing and succeeds (DOS's full disk);
//                  every other call 101
//   kIoError       Read 30 (read fault); every other call 101
//   kShortRead     Read asks the wrapped Dos for half the bytes (rounded
//                  down) and succeeds; other calls pass unchanged
//   kCutWrite      Write stores the first half of its bytes (rounded down)
//                  and fails with 101, as a write that a kill cuts where it
//                  crosses a page; other calls pass unchanged
// CopyData is the block copy through this double's own Read and Write, so
// each block of a copy is counted and can fail like any read or write.
// Calls without an error result fail their own way: DiskFreeBytes -1,
// SameFile false; CurrentDriveLetter and FindClose are counted, never failed.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dos.h"

namespace qx {

enum class DosOp : uint8_t {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kSeek,
  kFileSize,
  kClose,
  kCommit,
  kDelete,
  kGetAttr,
  kSetAttr,
  kFindFirst,
  kFindNext,
  kFindClose,
  kDiskFree,
  kCurrentDrive,
  kHostPath,
  kLock,
  kSameFile,
  kReplace,
  kRename,
  kCreateTemp,
  kProgramFile,
  kOpenNoFollow,
  kCreateUnnamed,
  kReplaceFrom,
  kCreateWork,
  kListWork,
  kIdentify,
  kCommitDir,
  kDeleteIfSame,
  kReplaceSpliced,
  kLockQueue,
  kCreateLinkable,
  kLinkFile,
  kCount
};
const char* DosOpName(DosOp op);

enum class Fault : uint8_t {
  kFileNotFound,
  kAccessDenied,
  kDiskFull,
  kIoError,
  kShortRead,
  kCutWrite
};

class FaultyDos : public Dos {
 public:
  explicit FaultyDos(Dos& inner) : inner_(inner) {}

  // Fails the n-th call (1 = the first) of any kind, or of kind `op`.
  void FailCall(int n, Fault f) { rules_.push_back(Rule{false, DosOp::kCount, n, f}); }
  void FailCall(DosOp op, int n, Fault f) { rules_.push_back(Rule{true, op, n, f}); }
  // As on a file system that cannot make a file without a name: every
  // CreateLinkableFile answers 1 (counted all the same).
  void LackLinkableFiles() { lacks_linkable_ = true; }
  int calls() const { return static_cast<int>(log_.size()); }
  const std::vector<DosOp>& log() const { return log_; }
  int faults_injected() const { return injected_; }

  DosError Open(const ShortString& path, OpenMode mode, DosHandle* handle) override;
  DosError Create(const ShortString& path, uint8_t attr, DosHandle* handle) override;
  DosError Read(DosHandle h, void* buf, uint32_t count, uint32_t* got) override;
  DosError Write(DosHandle h, const void* buf, uint32_t count, uint32_t* put) override;
  DosError Seek(DosHandle h, int64_t offset) override;
  DosError FileSize(DosHandle h, int64_t* size) override;
  DosError Close(DosHandle h) override;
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
  bool lacks_linkable_ = false;
  struct Rule {
    bool by_kind;
    DosOp op;
    int n;
    Fault fault;
  };
  // Counts a call; the fault to inject into it, if any.
  const Fault* Count(DosOp op, bool can_fail = true);
  static DosError CodeOf(Fault f) {
    return f == Fault::kFileNotFound   ? kDosFileNotFound
           : f == Fault::kAccessDenied ? kDosAccessDenied
                                       : kDosDiskWriteError;
  }

  Dos& inner_;
  std::vector<Rule> rules_;
  std::vector<DosOp> log_;
  int per_kind_[static_cast<int>(DosOp::kCount)] = {};
  int injected_ = 0;
};

}  // namespace qx
