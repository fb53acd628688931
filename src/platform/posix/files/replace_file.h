// Replacing a shared file's contents so that every reader sees either the
// old file or the new one, never a mix, whatever happens meanwhile (a full
// disk, a crash, a kill):
//   1. a new file ".<name>.<pid>.<n>.tmp" (hidden by its point, created
//      exclusively) in the same directory as the real file;
//   2. all bytes written, then fsync;
//   3. owner and group of the old file (EPERM ignored when not root: the
//      file stays ours), then its mode, then its DOS attribute;
//   4. renamed over the real file, and the directory fsync'ed.
// Any failure before the rename removes the new file and leaves the old one
// as it was.  The caller holds the file's lock, so a new file of that form
// found at step 1 is one a killed writer left behind, and it is removed.  A full disk is 101 here:
// a partial replacement is never kept. When only the directory flush after the rename fails (EIO),
// the new contents stand and the result is still 101: the caller learns that the change may not be
// on the disk yet.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/dos.h"

namespace qx {

// True when directory entry `entry` is a new content of file `base` (its
// host name) in the form of step 1.
bool IsLeftCopy(const std::string& entry, const std::string& base);

struct ReplaceOptions {
  uint64_t nonce = 0;  // makes the temporary name unique within the process
  // Sweep the copies killed writers left beside the file first (a read of
  // the whole directory: once per directory and run is enough).
  bool sweep = true;
};

// `real_path`: the file to replace, symbolic links already resolved;
// `old_fd`: it, open (its mode and owner are copied).  The new content is
// given in parts (Dos::ReplaceSpliced): the stretches of the old file are
// copied from `old_fd` by offset.
DosError ReplaceFileParts(const std::string& real_path, int old_fd,
                          std::span<const Dos::Part> parts, const ReplaceOptions& o);

// The same with the new content read from `src_fd` from its start, in
// blocks.  Where the directory cannot take the new file (no right to create
// it there), `old_fd` (open for read-and-write, locked) is rewritten in place
// instead: from its start, cut at the new end and flushed; a failure then
// may leave it part old, part new, which the caller reports.
DosError ReplaceFileFrom(const std::string& real_path, int old_fd, int src_fd,
                         const ReplaceOptions& o);

}  // namespace qx
