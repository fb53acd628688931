// MoveFile: the copy with its progress figure, step by step; see move_file.h.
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
  if (DosError e = m.dos.ListWorkFiles(dir, ShortString(), &copies)) {
    CannotList(m, "stale copies", dir, e);
    return;
  }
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

namespace {

// The local lines of a move that stops.
void NotReceived(Machine& m, const ShortString& source) {
  LocalLine(m, "Not the file that was received: " + source);
}
MoveResult NoSource(Machine& m, const ShortString& source) {
  LocalLine(m, "Error opening source file: " + source);
  return kMoveNoSource;
}
MoveResult NoTarget(Machine& m, const ShortString& target) {
  LocalLine(m, "Error opening target file: " + target);
  return kMoveNoTarget;
}

// One move, step by step; each step either goes on (kMoveDone) or says why
// it stops.  The copy goes into a new file beside the target and takes the
// target's name only once it is whole and on the disk, so an interrupted
// move (a host killing the door after a hang-up) never leaves a partial
// file under the real name.  The copy stays open, and so under its lock,
// until the move ends.
class Move {
 public:
  Move(Door& d, const ShortString& source, const ShortString& target, MoveSteps* steps)
      : d_(d),
        m_(d.m),
        steps_(steps),
        f_{source, ShortString(), target, {}, {}, 0},
        dir_(DirectoryOf(target)),
        from_(m_),
        partial_copy_(m_),
        to_(m_) {}

  MoveResult Run() {
    for (MoveResult (Move::*step)() : {&Move::Open, &Move::Copy, &Move::Place}) {
      if (MoveResult r = (this->*step)(); r != kMoveDone) return r;
    }
    Erase();
    return kMoveDone;
  }

 private:
  // The source opened and checked, the target's name free (a name that is
  // taken, by a read-only file, another owner's or a directory, is found
  // before anything is copied), the copy created: without a name where the
  // file system allows, else hidden, with the stale hidden copies swept.
  MoveResult Open() {
    if (OpenSource(m_, from_, f_.source, steps_->Seen(), &f_.source_id) != kDosOk) {
      if (from_.is_open()) NotReceived(m_, f_.source);
      return NoSource(m_, f_.source);
    }
    if (!NameFree(m_, f_.target)) return NoTarget(m_, f_.target);
    const DosError unnamed = to_.TryRewriteLinkable(dir_, f_.target);
    if (unnamed == kDosOk) return kMoveDone;
    if (unnamed != kDosInvalidFunction) return NoTarget(m_, f_.target);
    if (to_.TryRewriteUnique(dir_) != kDosOk) return NoTarget(m_, f_.target);
    f_.copy = to_.path();
    partial_copy_.Track(f_.copy);
    SweepStaleCopies(m_, dir_);  // this move's own copy is under its lock
    return kMoveDone;
  }

  // Every block copied and on the disk, the source's name still naming the
  // file that was copied.
  MoveResult Copy() {
    f_.size = from_.Size();
    CopyEnd end = CopyBlocks(d_, from_, to_, f_.size);
    // The target's disk is full: the guard takes the partial copy away
    // again; the source stays in the receiving directory.
    if (end.put != end.got) return kMoveShortCopy;
    Check(m_, m_.dos.Commit(to_.handle()), "writing", to_.path());
    Check(m_, m_.dos.Identify(to_.handle(), &f_.copy_id), "writing", to_.path());
    FileIdentity now;
    Check(m_, m_.dos.Identify(from_.handle(), &now), "reading", f_.source);
    if (!m_.dos.SameFile(from_.handle(), f_.source) || now.size != f_.copy_id.size) {
      // The name was given to another file while this one was copied, or the
      // file was cut or grown meanwhile: this upload is not what was copied,
      // and neither is erased.
      NotReceived(m_, f_.source);
      return NoSource(m_, f_.source);
    }
    steps_->Copied(f_);
    return kMoveDone;
  }

  // The copy takes the target's name, on the disk.
  MoveResult Place() {
    // A name taken meanwhile (another node's upload of the same name):
    // that file stays, and so does this upload's source.
    const DosError placed = f_.copy.empty() ? m_.dos.LinkFile(to_.handle(), f_.target)
                                            : m_.dos.Rename(f_.copy, f_.target);
    if (placed != kDosOk) return NoTarget(m_, f_.target);
    partial_copy_.Keep();
    Check(m_, m_.dos.CommitDirectory(dir_), "writing", f_.target);
    steps_->Placed(f_);
    return kMoveDone;
  }

  // The source goes, while its name still names the file that was moved.
  void Erase() {
    DosError erased = m_.dos.DeleteIfSame(f_.source, from_.handle());
    if (erased == kDosFileNotFound && StillNames(m_, f_.source, f_.source_id)) {
      // Refused, though the name still holds the upload: a failure like any
      // other (the delivery's guard erases it or leaves it settled).
      RuntimeError(m_, erased, "erasing", f_.source);
    }
    if (erased == kDosFileNotFound) {
      NotReceived(m_, f_.source);
    } else {
      Check(m_, erased, "erasing", f_.source);
      Check(m_, m_.dos.CommitDirectory(DirectoryOf(f_.source)), "erasing", f_.source);
    }
    steps_->Erased(f_, erased == kDosOk);
    from_.Close();
    to_.Close();
  }

  Door& d_;
  Machine& m_;
  MoveSteps* steps_;
  MovedFile f_;
  const ShortString dir_;
  ByteFile from_;
  PartialCopy partial_copy_;  // before `to_`: it goes after `to_` is closed
  ByteFile to_;
};

}  // namespace

MoveResult MoveFile(Door& d, const ShortString& source, const ShortString& target,
                    MoveSteps* steps) {
  MoveSteps none;
  if (source == target || NameOneFile(d.m, source, target)) {
    LocalLine(d.m, "Cannot move file upon itself.");
    return kMoveUponItself;
  }
  return Move(d, source, target, steps ? steps : &none).Run();
}

}  // namespace qx
