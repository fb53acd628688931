// The block copy that every Dos has, and whole-file reads; see dos.h.
#include "platform/dos.h"

#include <algorithm>
#include <array>

namespace qx {

// Builds block copying and whole-file reading on the basic handle calls, so an implementation of
// Dos gets both without code of its own. Counts are kept block by block, so after an error they
// still tell what was moved before it.
DosError Dos::CopyData(DosHandle from, DosHandle to, uint32_t count, CopyCount* c) {
  *c = CopyCount{};
  std::array<uint8_t, kCopyBlock> block;
  while (c->got < count) {
    const uint32_t want = std::min(kCopyBlock, count - c->got);
    uint32_t n = 0, w = 0;
    if (DosError e = Read(from, block.data(), want, &n)) return e;
    if (n == 0) break;
    c->got += n;
    if (DosError e = Write(to, block.data(), n, &w)) {
      c->target_failed = true;
      return e;
    }
    c->put += w;
    if (w != n || n != want) break;
  }
  return kDosOk;
}

DosError ReadWhole(Dos& dos, DosHandle h, std::vector<uint8_t>* out) {
  constexpr uint32_t kReadChunk = 1024 * 1024;
  int64_t size = 0;
  DosError e = dos.FileSize(h, &size);
  if (e == kDosOk) e = dos.Seek(h, 0);
  // After a failed size or seek the output is left empty and the loop is skipped.
  out->assign(e == kDosOk ? static_cast<size_t>(size) : 0, 0);
  size_t done = 0;
  while (e == kDosOk && done < out->size()) {
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(kReadChunk, out->size() - done));
    uint32_t got = 0;
    e = dos.Read(h, out->data() + done, want, &got);
    // Without this, a file that shrank after its size was taken would keep the loop running for
    // ever.
    if (e == kDosOk && got == 0) e = kDosReadPastEnd;
    done += got;
  }
  return e;
}

DosError ReadWholeFile(Dos& dos, const ShortString& path, std::vector<uint8_t>* out) {
  DosHandle h = kNoHandle;
  DosError e = dos.Open(path, OpenMode::kRead, &h);
  if (e != kDosOk) return e;
  e = ReadWhole(dos, h, out);
  dos.Close(h);
  return e;
}

}  // namespace qx
