// The block copy that every Dos has; see dos.h.
#include "platform/dos.h"

#include <algorithm>
#include <array>

namespace qx {

// Copies at most count bytes block by block, updating got and put as it goes, so they show the
// progress made even after an error.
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
    // A short write also ends here with kDosOk; put below got shows it.
    if (w != n || n != want) break;
  }
  return kDosOk;
}

}  // namespace qx
