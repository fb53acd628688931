// MoveFile: the block copy with its progress figure; see move_file.h.
#include "mainseq/move_file.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "mainseq/bullet_line.h"
#include "platform/record_file.h"
#include "util/text_utils.h"

namespace qx {

namespace {

void ShowPercent(Door& d, int32_t percent) {
  ShortString text = PadLeft(IntToStr(percent), 3, ' ');
  text += "\x08\x08\x08";
  DoorWrite(d, text, 0);
}

// The figures of one copy pass, block by block, as the block loop shows them.
void ShowPass(Door& d, int64_t before, uint32_t got, uint32_t put, int64_t total) {
  const uint32_t blocks = MovePassBlocks(got, put);
  for (uint32_t k = 0; k < blocks; ++k) {
    const int64_t size = before + std::min<int64_t>(put, int64_t{k + 1} * kMoveBufferSize);
    if (size > 0) ShowPercent(d, MovePercent(size, total));
  }
}

// Two texts that name one file (the same path in another case, or through
// an alias): copying the file onto itself would empty it.
bool NameOneFile(Machine& m, const ShortString& source, const ShortString& target) {
  DosHandle h = kNoHandle;
  if (m.dos.OpenNoFollow(source, OpenMode::kRead, &h) != kDosOk) return false;
  bool same = m.dos.SameFile(h, target);
  m.dos.Close(h);
  return same;
}

void Check(Machine& m, DosError e, std::string_view what, const ShortString& path) {
  if (e != kDosOk) RuntimeError(m, e, what, path);
}

// The partial copy of a move that does not finish, however it ends (a
// failed write, a full disk, an end request, an I/O failure that ends the
// run): it is deleted when the guard goes, unless the move kept it.
class PartialCopy {
 public:
  explicit PartialCopy(Machine& m) : m_(m) {}
  ~PartialCopy() {
    if (!path_.empty()) m_.dos.Delete(path_);
  }
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;
  void Track(const ShortString& path) { path_ = path; }
  void Keep() { path_.clear(); }

 private:
  Machine& m_;
  ShortString path_;
};

struct CopyEnd {
  uint32_t got = 0, put = 0;  // the last pass's counts
};

// The copy loop: passes of many blocks (inside the kernel where it can),
// the percentages those blocks of 10,240 bytes show.
CopyEnd CopyBlocks(Door& d, ByteFile& from, ByteFile& to, int64_t total) {
  Machine& m = d.m;
  int64_t copied = 0;
  CopyEnd end;
  do {
    if (m.signals.TerminateRequest() != 0) {
      // Asked to end mid-copy: the partial target goes, the source stays.
      from.Close();
      to.Close();
      CheckTerminateRequest(m);
    }
    end.got = from.CopyTo(to, kMovePassSize, &end.put);
    ShowPass(d, copied, end.got, end.put, total);
    copied += end.put;
  } while (end.got != 0 && end.put == end.got);
  return end;
}

// The source as it may be moved: opened without following a link, one
// regular file with one name, and the file the search saw.
DosError OpenSource(Machine& m, ByteFile& from, const ShortString& source, const FileIdentity* seen,
                    FileIdentity* id) {
  if (DosError e = from.TryOpenNoFollow(source)) return e;
  if (DosError e = m.dos.Identify(from.handle(), id)) return e;
  if (!id->regular || id->links != 1 || (seen != nullptr && !id->SameFile(*seen))) {
    return kDosAccessDenied;
  }
  return kDosOk;
}

// `path` (no link followed) still names the file `id`.
bool StillNames(Machine& m, const ShortString& path, const FileIdentity& id) {
  DosHandle h = kNoHandle;
  if (m.dos.OpenNoFollow(path, OpenMode::kRead, &h) != kDosOk) return false;
  FileIdentity now;
  const bool same = m.dos.Identify(h, &now) == kDosOk && now.SameFile(id);
  m.dos.Close(h);
  return same;
}

// The target's name is free: no file, directory or link holds it.
bool NameFree(Machine& m, const ShortString& target) {
  uint8_t attr = 0;
  return m.dos.GetAttr(target, &attr) != kDosOk;
}

}  // namespace

ShortString DirectoryOf(const ShortString& path) {
  int cut = path.size();
  while (cut > 0 && path[cut - 1] != '\\' && path[cut - 1] != '/' && path[cut - 1] != ':') --cut;
  return path.substr(0, cut);
}

// Every live copy is held under its lock by the run that makes it, so a
// copy whose lock this run gets belongs to a run that ended before it
// could finish or remove it.
void SweepStaleCopies(Machine& m, const ShortString& dir) {
  std::vector<ShortString> copies;
  if (m.dos.ListWorkFiles(dir, ShortString(), &copies) != kDosOk) return;
  for (const ShortString& path : copies) {
    DosHandle h = kNoHandle;
    if (m.dos.OpenNoFollow(path, OpenMode::kRead, &h) != kDosOk) continue;
    if (m.dos.TryLockExclusive(h) == kDosOk) m.dos.DeleteIfSame(path, h);
    m.dos.Close(h);
  }
}

int32_t MovePercent(int64_t copied, int64_t total) {
  if (total <= 0) return 100;
  return static_cast<int32_t>((copied * 200 + total) / (total * 2));
}

uint32_t MovePassBlocks(uint32_t got, uint32_t put) {
  if (got == 0) return 1;
  if (put < got) return put / kMoveBufferSize + 1;
  return (got + kMoveBufferSize - 1) / kMoveBufferSize;
}

MoveResult MoveFile(Door& d, const ShortString& source, const ShortString& target,
                    MoveSteps* steps) {
  Machine& m = d.m;
  MoveSteps none;
  if (steps == nullptr) steps = &none;
  if (source == target || NameOneFile(m, source, target)) {
    LocalLine(m, "Cannot move file upon itself.");
    return kMoveUponItself;
  }
  MovedFile f{source, ShortString(), target, {}, {}, 0};
  ByteFile from(m);
  if (OpenSource(m, from, source, steps->Seen(), &f.source_id) != kDosOk) {
    if (from.is_open()) LocalLine(m, "Not the file that was received: " + source);
    LocalLine(m, "Error opening source file: " + source);
    return kMoveNoSource;
  }
  // A name that is taken (a read-only file, another owner's, a directory)
  // is found before anything is copied.
  const ShortString dir = DirectoryOf(target);
  if (!NameFree(m, target)) {
    LocalLine(m, "Error opening target file: " + target);
    return kMoveNoTarget;
  }
  SweepStaleCopies(m, dir);
  // The copy goes into a new file beside the target and takes the target's
  // name only once it is whole and on the disk, so an interrupted move (a
  // host killing the door after a hang-up) never leaves a partial file
  // under the real name.  The copy stays open, and so under its lock,
  // until the move ends.
  PartialCopy partial_copy(m);  // declared first: it goes after `to` is closed
  ByteFile to(m);
  if (to.TryRewriteUnique(dir) != kDosOk) {
    LocalLine(m, "Error opening target file: " + target);
    return kMoveNoTarget;
  }
  f.copy = to.path();
  partial_copy.Track(f.copy);
  f.size = from.Size();
  CopyEnd end = CopyBlocks(d, from, to, f.size);
  if (end.put != end.got) {
    // The target's disk is full: the guard takes the partial copy away
    // again; the source stays in the receiving directory.
    return kMoveShortCopy;
  }
  Check(m, m.dos.Commit(to.handle()), "writing", f.copy);
  Check(m, m.dos.Identify(to.handle(), &f.copy_id), "writing", f.copy);
  FileIdentity now;
  Check(m, m.dos.Identify(from.handle(), &now), "reading", source);
  if (!m.dos.SameFile(from.handle(), source) || now.size != f.copy_id.size) {
    // The name was given to another file while this one was copied, or the
    // file was cut or grown meanwhile: this upload is not what was copied,
    // and neither is erased.
    LocalLine(m, "Not the file that was received: " + source);
    LocalLine(m, "Error opening source file: " + source);
    return kMoveNoSource;
  }
  steps->Copied(f);
  if (m.dos.Rename(f.copy, target) != kDosOk) {
    // The name was taken meanwhile (another node's upload of the same
    // name): that file stays, and so does this upload's source.
    LocalLine(m, "Error opening target file: " + target);
    return kMoveNoTarget;
  }
  partial_copy.Keep();
  Check(m, m.dos.CommitDirectory(dir), "writing", target);
  steps->Placed(f);
  DosError erased = m.dos.DeleteIfSame(source, from.handle());
  if (erased == kDosFileNotFound && StillNames(m, source, f.source_id)) {
    // Refused, though the name still holds the upload: a failure like any
    // other (the delivery's guard erases it or leaves it settled).
    RuntimeError(m, erased, "erasing", source);
  }
  if (erased == kDosFileNotFound) {
    LocalLine(m, "Not the file that was received: " + source);
  } else {
    Check(m, erased, "erasing", source);
    Check(m, m.dos.CommitDirectory(DirectoryOf(source)), "erasing", source);
  }
  steps->Erased(f, erased == kDosOk);
  from.Close();
  to.Close();
  return kMoveDone;
}

}  // namespace qx
