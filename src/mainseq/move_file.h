// MoveFile: brings one received file into its area by copying it into a
// new file beside the target that has no name yet, or, where the file
// system cannot make one, a hidden one (in passes of many 10,240-byte blocks),
// redrawing the percentage on the caller's progress line as every block
// would, giving the copy the target's name once it is whole and on the
// disk, and erasing the source after that.  Works the same on one drive or
// across two.
//
// The percentage is written as three columns (right-aligned) followed by
// three backspaces, so the cursor returns to the first of those columns.
// The error lines go to the local screen only.
#pragma once

#include <cstdint>

#include "door/door.h"
#include "platform/short_string.h"

namespace qx {

enum MoveResult : uint8_t {
  kMoveDone = 0,        // the target holds a full copy, the source is erased
  kMoveUponItself = 1,  // source and target are the same text; nothing done
  kMoveNoSource = 2,    // opening the source failed; nothing done
  kMoveNoTarget = 3,    // creating the target failed; nothing copied
  kMoveShortCopy = 4,   // a write stored fewer bytes than were read
};

constexpr uint32_t kMoveBufferSize = 10240;
// The copy itself runs in passes of many blocks (inside the kernel where
// it can); the figures are those of the block loop all the same.
constexpr uint32_t kMovePassSize = 800 * kMoveBufferSize;

// One move as it goes: what a delivery records about it.
struct MovedFile {
  // copy: the hidden file beside the target; empty when the copy had no
  // name before it took the target's
  ShortString source, copy, target;
  FileIdentity source_id, copy_id;
  int64_t size = 0;
};

// What a caller adds between the steps of a move.  Each step may end the
// run (an unchecked failure); the move's own guard then takes the hidden
// copy away, and the caller's guard settles what was placed.
class MoveSteps {
 public:
  virtual ~MoveSteps() = default;
  // The source as the directory search saw it, or nullptr for none.
  virtual const FileIdentity* Seen() const { return nullptr; }
  // The copy is whole and on the disk, under its hidden name or none.
  virtual void Copied(const MovedFile& /*f*/) {}
  // The copy holds the target's name, on the disk; the source is still
  // there.
  virtual void Placed(const MovedFile& /*f*/) {}
  // The source is erased, on the disk (or, when another file had taken its
  // name meanwhile, left alone: `erased` false).
  virtual void Erased(const MovedFile& /*f*/, bool /*erased*/) {}
};

// The source is opened without following a link and must be one regular
// file with a single name (and the file the search saw); it is erased only
// while its name still names that file.  The target's name must be free
// before anything is copied.  The copy is flushed with its directory before
// the source goes.  A short copy removes the partial target again and
// leaves the source where it was, so nothing is lost.  Two texts that name
// the same file count as the same text.  A move that makes a hidden copy
// first sweeps the hidden copies that killed runs left in the target's
// directory (a copy without a name leaves nothing when its run is killed).
MoveResult MoveFile(Door& d, const ShortString& source, const ShortString& target,
                    MoveSteps* steps = nullptr);

// The directory part of a path: up to its last separator, or empty.
ShortString DirectoryOf(const ShortString& path);

// Removes the hidden copies in `dir` whose writers are gone (their lock is
// free); a live run's copy is left alone.
void SweepStaleCopies(Machine& m, const ShortString& dir);

// The progress figure: copied / total x 100, halves away from zero; 100 for
// an empty total.
int32_t MovePercent(int64_t copied, int64_t total);

// The blocks of kMoveBufferSize bytes whose figures one pass shows, the
// pass having read `got` bytes of which the target stored `put`: one per
// block read; after a full disk, those up to the block whose write fell
// short (one that stored nothing repeats the figure before it); a pass
// that read nothing repeats the last figure once.
uint32_t MovePassBlocks(uint32_t got, uint32_t put);

}  // namespace qx
