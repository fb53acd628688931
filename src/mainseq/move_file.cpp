// MoveFile: the block copy with its progress figure; see move_file.h.
#include "mainseq/move_file.h"

#include <array>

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

// Two texts that name one file (the same path in another case, or through
// an alias): copying the file onto itself would empty it.
bool NameOneFile(Machine& m, const ShortString& source, const ShortString& target) {
  DosHandle h = kNoHandle;
  if (m.dos.Open(source, OpenMode::kRead, &h) != kDosOk) return false;
  bool same = m.dos.SameFile(h, target);
  m.dos.Close(h);
  return same;
}

// The directory part of a path: up to its last separator, or empty.
ShortString DirectoryOf(const ShortString& path) {
  int cut = path.size();
  while (cut > 0 && path[cut - 1] != '\\' && path[cut - 1] != '/' && path[cut - 1] != ':') --cut;
  return path.substr(0, cut);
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

}  // namespace

int32_t MovePercent(int64_t copied, int64_t total) {
  if (total <= 0) return 100;
  return static_cast<int32_t>((copied * 200 + total) / (total * 2));
}

MoveResult MoveFile(Door& d, const ShortString& source, const ShortString& target) {
  Machine& m = d.m;
  if (source == target || NameOneFile(m, source, target)) {
    LocalLine(m, "Cannot move file upon itself.");
    return kMoveUponItself;
  }
  ByteFile from(m);
  if (from.TryOpen(source) != kDosOk) {
    LocalLine(m, "Error opening source file: " + source);
    return kMoveNoSource;
  }
  // The copy goes into a new file beside the target and takes the target's
  // name only once it is whole, so an interrupted move (a host killing the
  // door after a hang-up) never leaves a partial file under the real name.
  PartialCopy partial_copy(m);  // declared first: it goes after `to` is closed
  ByteFile to(m);
  if (to.TryRewriteUnique(DirectoryOf(target)) != kDosOk) {
    LocalLine(m, "Error opening target file: " + target);
    from.Close();
    return kMoveNoTarget;
  }
  const ShortString partial = to.path();
  partial_copy.Track(partial);
  const int64_t total = from.Size();
  std::array<uint8_t, kMoveBufferSize> buffer;
  int64_t copied = 0;
  uint32_t got = 0, put = 0;
  do {
    if (m.signals.TerminateRequest() != 0) {
      // Asked to end mid-copy: the partial target goes, the source stays.
      from.Close();
      to.Close();
      CheckTerminateRequest(m);
    }
    got = from.BlockRead(buffer.data(), kMoveBufferSize);
    put = to.BlockWrite(buffer.data(), got);
    copied += put;
    if (copied > 0) ShowPercent(d, MovePercent(copied, total));
  } while (got != 0 && put == got);
  from.Close();
  to.Close();
  if (put != got) {
    // The target's disk is full: take the partial copy away again; the
    // source stays in the receiving directory.  A failed removal is left
    // as it is, since nothing of the upload is lost by it.
    return kMoveShortCopy;
  }
  if (m.dos.Rename(partial, target) != kDosOk) {
    // The name was taken meanwhile (another node's upload of the same
    // name): that file stays, and so does this upload's source.
    LocalLine(m, "Error opening target file: " + target);
    return kMoveNoTarget;
  }
  partial_copy.Keep();
  from.Erase(source);
  return kMoveDone;
}

}  // namespace qx
