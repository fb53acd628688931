// Fault injection over any Dos; see faulty_dos.h.
#include "fakes/faulty_dos.h"

#include "platform/posix/files/errno_map.h"

namespace qx {

// The name table is indexed by the enum value, so its entries must stand in the same order as
// DosOp. The array takes its size from the list, so a kind added to the enum without a name here
// compiles and then reads past the end.
const char* DosOpName(DosOp op) {
  static constexpr const char* kNames[] = {
      "Open",          "Create",          "Read",         "Write",
      "Seek",          "FileSize",        "Close",        "Commit",
      "Delete",        "GetAttr",         "SetAttr",      "FindFirst",
      "FindNext",      "FindClose",       "DiskFree",     "CurrentDrive",
      "HostPath",      "LockExclusive",   "SameFile",     "ReplaceContents",
      "Rename",        "CreateTemp",      "ProgramFile",  "OpenNoFollow",
      "CreateUnnamed", "ReplaceFromFile", "CreateWork",   "ListWork",
      "Identify",      "CommitDir",       "DeleteIfSame", "ReplaceSpliced",
      "LockQueue",     "CreateLinkable",  "LinkFile"};
  // kCount itself has no entry and gives "?".
  return op < DosOp::kCount ? kNames[static_cast<int>(op)] : "?";
}

// Logs the call, advances both counters, then looks for a rule whose number equals the new count:
// the per-kind count for a rule by kind, the overall count otherwise. A rule for the 2nd kRead
// fires on that read even if it is the 7th call overall. The counts only grow, so a rule matches
// at most one call and need not be removed afterwards.
const Fault* FaultyDos::Count(DosOp op, bool can_fail) {
  // Logging comes first, so the log size is already this call's number, counted from 1 as FailCall
  // expects.
  log_.push_back(op);
  int total = static_cast<int>(log_.size());
  int of_kind = ++per_kind_[static_cast<int>(op)];
  // The call has been counted by now, so a rule that names its number is used up without effect
  // and without adding to injected_.
  if (!can_fail) return nullptr;
  // Rules are tried in the order they were added, and the first match decides.
  for (const Rule& r : rules_) {
    if (r.by_kind ? (r.op == op && r.n == of_kind) : r.n == total) {
      // A fault that does not fit the kind of call ends the search: the call passes unchanged,
      // later rules for the same call are not tried, and injected_ stays as it was.
      if (r.fault == Fault::kShortRead && op != DosOp::kRead) return nullptr;
      if (r.fault == Fault::kCutWrite && op != DosOp::kWrite) return nullptr;
      ++injected_;
      // The pointer leads into rules_, so it holds only until the next FailCall, which may move
      // the vector's storage.
      return &r.fault;
    }
  }
  return nullptr;
}

DosError FaultyDos::Open(const ShortString& path, OpenMode mode, DosHandle* handle) {
  if (const Fault* f = Count(DosOp::kOpen)) {
    *handle = kNoHandle;
    return CodeOf(*f);
  }
  return inner_.Open(path, mode, handle);
}

DosError FaultyDos::Create(const ShortString& path, uint8_t attr, DosHandle* handle) {
  if (const Fault* f = Count(DosOp::kCreate)) {
    *handle = kNoHandle;
    return CodeOf(*f);
  }
  return inner_.Create(path, attr, handle);
}

DosError FaultyDos::Read(DosHandle h, void* buf, uint32_t count, uint32_t* got) {
  const Fault* f = Count(DosOp::kRead);
  if (f == nullptr) return inner_.Read(h, buf, count, got);
  // An odd count rounds down: of 5 bytes 2 are asked for, and of 1 byte none, which a caller sees
  // as a successful read of nothing.
  if (*f == Fault::kShortRead) return inner_.Read(h, buf, count / 2, got);
  *got = 0;
  return *f == Fault::kIoError ? kDosReadFault : CodeOf(*f);
}

// The two write faults differ in what the caller can notice: a full disk shows only in *put, while
// a cut write returns an error although part of the data has been stored.
DosError FaultyDos::Write(DosHandle h, const void* buf, uint32_t count, uint32_t* put) {
  const Fault* f = Count(DosOp::kWrite);
  if (f == nullptr) return inner_.Write(h, buf, count, put);
  if (*f == Fault::kCutWrite) {
    // *put comes from the wrapped Dos, so it tells how much was really stored; with a count of 5
    // at most 2 bytes go through. The wrapped result is dropped because the call fails in either
    // case.
    inner_.Write(h, buf, count / 2, put);
    return kDosDiskWriteError;
  }
  *put = 0;
  // A full disk is a success with *put at 0, so only a caller that compares *put with count finds
  // it.
  return *f == Fault::kDiskFull ? kDosOk : CodeOf(*f);
}

DosError FaultyDos::Seek(DosHandle h, int64_t offset) {
  const Fault* f = Count(DosOp::kSeek);
  return f ? CodeOf(*f) : inner_.Seek(h, offset);
}

DosError FaultyDos::FileSize(DosHandle h, int64_t* size) {
  if (const Fault* f = Count(DosOp::kFileSize)) {
    *size = 0;
    return CodeOf(*f);
  }
  return inner_.FileSize(h, size);
}

DosError FaultyDos::Close(DosHandle h) {
  const Fault* f = Count(DosOp::kClose);
  // The wrapped close runs before the fault is looked at; otherwise each injected close failure
  // would leave a handle open in the wrapped Dos.
  DosError e = inner_.Close(h);
  return f ? CodeOf(*f) : e;
}

DosError FaultyDos::Commit(DosHandle h) {
  const Fault* f = Count(DosOp::kCommit);
  return f ? CodeOf(*f) : inner_.Commit(h);
}

DosError FaultyDos::Delete(const ShortString& path) {
  const Fault* f = Count(DosOp::kDelete);
  return f ? CodeOf(*f) : inner_.Delete(path);
}

DosError FaultyDos::TryLockExclusive(DosHandle h) {
  // Shares kLock with LockExclusive, so a rule for the n-th kLock counts both methods together,
  // and the log shows both under one name.
  const Fault* f = Count(DosOp::kLock);
  return f ? CodeOf(*f) : inner_.TryLockExclusive(h);
}

DosError FaultyDos::Rename(const ShortString& from, const ShortString& to) {
  const Fault* f = Count(DosOp::kRename);
  return f ? CodeOf(*f) : inner_.Rename(from, to);
}

DosError FaultyDos::CreateTemp(const ShortString& dir, ShortString* path, DosHandle* handle) {
  // On a fault only the handle is reset; *path keeps what the caller had in it.
  if (const Fault* f = Count(DosOp::kCreateTemp)) {
    *handle = kNoHandle;
    return CodeOf(*f);
  }
  return inner_.CreateTemp(dir, path, handle);
}

DosError FaultyDos::CreateWorkFile(const ShortString& dir, const ShortString& tag,
                                   ShortString* path, DosHandle* handle) {
  if (const Fault* f = Count(DosOp::kCreateWork)) {
    *handle = kNoHandle;
    return CodeOf(*f);
  }
  return inner_.CreateWorkFile(dir, tag, path, handle);
}

DosError FaultyDos::ListWorkFiles(const ShortString& dir, const ShortString& tag,
                                  std::vector<ShortString>* paths) {
  if (const Fault* f = Count(DosOp::kListWork)) {
    // Emptied so that a list left from an earlier call cannot pass for this one's result.
    paths->clear();
    return CodeOf(*f);
  }
  return inner_.ListWorkFiles(dir, tag, paths);
}

DosError FaultyDos::OpenNoFollow(const ShortString& path, OpenMode mode, DosHandle* handle) {
  if (const Fault* f = Count(DosOp::kOpenNoFollow)) {
    *handle = kNoHandle;
    return CodeOf(*f);
  }
  return inner_.OpenNoFollow(path, mode, handle);
}

DosError FaultyDos::Identify(DosHandle h, FileIdentity* id) {
  if (const Fault* f = Count(DosOp::kIdentify)) {
    *id = FileIdentity{};
    return CodeOf(*f);
  }
  return inner_.Identify(h, id);
}

DosError FaultyDos::CommitDirectory(const ShortString& dir) {
  const Fault* f = Count(DosOp::kCommitDir);
  return f ? CodeOf(*f) : inner_.CommitDirectory(dir);
}

DosError FaultyDos::DeleteIfSame(const ShortString& path, DosHandle h) {
  const Fault* f = Count(DosOp::kDeleteIfSame);
  return f ? CodeOf(*f) : inner_.DeleteIfSame(path, h);
}

DosError FaultyDos::GetAttr(const ShortString& path, uint8_t* attr) {
  if (const Fault* f = Count(DosOp::kGetAttr)) {
    *attr = 0;
    return CodeOf(*f);
  }
  return inner_.GetAttr(path, attr);
}

DosError FaultyDos::SetAttr(const ShortString& path, uint8_t attr) {
  const Fault* f = Count(DosOp::kSetAttr);
  return f ? CodeOf(*f) : inner_.SetAttr(path, attr);
}

DosError FaultyDos::FindFirst(const ShortString& pattern, uint8_t attr, SearchRec* rec) {
  const Fault* f = Count(DosOp::kFindFirst);
  return f ? CodeOf(*f) : inner_.FindFirst(pattern, attr, rec);
}

DosError FaultyDos::FindNext(SearchRec* rec) {
  const Fault* f = Count(DosOp::kFindNext);
  // A failed call does not advance the wrapped search, so a further FindNext gets the entry this
  // one would have returned.
  return f ? CodeOf(*f) : inner_.FindNext(rec);
}

void FaultyDos::FindClose(SearchRec* rec) {
  Count(DosOp::kFindClose, false);
  inner_.FindClose(rec);
}

int64_t FaultyDos::DiskFreeBytes(uint8_t drive) {
  // Whichever fault the rule names, the answer is -1, as there is no error code to carry it.
  return Count(DosOp::kDiskFree) ? -1 : inner_.DiskFreeBytes(drive);
}

char FaultyDos::CurrentDriveLetter() {
  Count(DosOp::kCurrentDrive, false);
  return inner_.CurrentDriveLetter();
}

DosError FaultyDos::HostPath(const ShortString& path, std::string* host) {
  const Fault* f = Count(DosOp::kHostPath);
  return f ? CodeOf(*f) : inner_.HostPath(path, host);
}

DosError FaultyDos::LockExclusive(DosHandle h) {
  const Fault* f = Count(DosOp::kLock);
  return f ? CodeOf(*f) : inner_.LockExclusive(h);
}

bool FaultyDos::SameFile(DosHandle h, const ShortString& path) {
  return Count(DosOp::kSameFile) ? false : inner_.SameFile(h, path);
}

DosError FaultyDos::ReplaceContents(DosHandle h, const ShortString& path,
                                    std::span<const uint8_t> bytes) {
  // The replacement counts as one operation however many steps the wrapped Dos takes for it, so a
  // fault here means that none of it was done.
  const Fault* f = Count(DosOp::kReplace);
  return f ? CodeOf(*f) : inner_.ReplaceContents(h, path, bytes);
}

DosError FaultyDos::ProgramFile(const ShortString& path) {
  const Fault* f = Count(DosOp::kProgramFile);
  return f ? CodeOf(*f) : inner_.ProgramFile(path);
}

DosError FaultyDos::CreateUnnamedFile(const ShortString& dir, DosHandle* handle) {
  if (const Fault* f = Count(DosOp::kCreateUnnamed)) {
    *handle = kNoHandle;
    return CodeOf(*f);
  }
  return inner_.CreateUnnamedFile(dir, handle);
}

DosError FaultyDos::CreateLinkableFile(const ShortString& dir, DosHandle* handle) {
  if (const Fault* f = Count(DosOp::kCreateLinkable)) {
    *handle = kNoHandle;
    return CodeOf(*f);
  }
  // Checked after the injected fault, so a rule's error code wins over this answer. The refusal
  // itself does not add to faults_injected.
  if (lacks_linkable_) {
    *handle = kNoHandle;
    return kDosInvalidFunction;
  }
  return inner_.CreateLinkableFile(dir, handle);
}

DosError FaultyDos::LinkFile(DosHandle h, const ShortString& path) {
  const Fault* f = Count(DosOp::kLinkFile);
  return f ? CodeOf(*f) : inner_.LinkFile(h, path);
}

DosError FaultyDos::ReplaceFromFile(DosHandle h, const ShortString& path, DosHandle from) {
  const Fault* f = Count(DosOp::kReplaceFrom);
  return f ? CodeOf(*f) : inner_.ReplaceFromFile(h, path, from);
}

DosError FaultyDos::ReplaceSpliced(DosHandle h, const ShortString& path,
                                   std::span<const Part> parts) {
  const Fault* f = Count(DosOp::kReplaceSpliced);
  return f ? CodeOf(*f) : inner_.ReplaceSpliced(h, path, parts);
}

DosError FaultyDos::LockQueue(const ShortString& path, DosHandle* handle) {
  if (const Fault* f = Count(DosOp::kLockQueue)) {
    *handle = kNoHandle;
    return CodeOf(*f);
  }
  return inner_.LockQueue(path, handle);
}

}  // namespace qx
