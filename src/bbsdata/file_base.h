// The file base: reading an upload area (UPLOADS.DAT, 237-byte records, the
// record number is the area number), the free-slot search in VERBOSE.DAT
// (204-byte records) and the insertion of a new entry at the top of an
// area's listing (146-byte records: header, then entries newest first).
//
// Other nodes may use the same files.  A listing is replaced as a whole
// (temporary file, flush, rename) under an exclusive lock, so a crash or a
// full disk leaves the old listing or the new one; VERBOSE.DAT records are
// written in place under a lock.  The listing is locked and checked first,
// then VERBOSE.DAT is written under its own lock, then the listing
// replaced: every node takes the two locks in that order.
//
// Every failure here is an unchecked I/O failure and ends the run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "bbsdata/records.h"
#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

constexpr int16_t kMaxListingEntries = 32767;

// Record `area` of `data_path` + "UPLOADS.DAT", read with the layout's
// table.  A negative area, one beyond 16 bits or past the last record ends
// the run with error 100.
UploadAreaRecord ReadUploadArea(Machine& m, const BbsLayout& layout, const ShortString& data_path,
                                int32_t area);

// The highest-numbered record of `data_path` + "VERBOSE.DAT" whose first
// line is empty, or the record count when none is free.
int32_t FindVerboseSlot(Machine& m, const ShortString& data_path);

enum class ListingState {
  kUsable,
  kNoHeader,         // shorter than its header record
  kNegativeCount,    // an EntryCount below 0
  kCountBeyondFile,  // fewer records than EntryCount + 1
  kFull,             // the most entries its count can say
};

// Whether the listing can take one more entry.  A missing listing ends the
// run (the program never creates one).
ListingState CheckListing(Machine& m, const ShortString& listing_path);
// True when the listing already holds the most entries its count can say.
bool ListingIsFull(Machine& m, const ShortString& listing_path);

// Whether one of the listing's entries is this upload (every byte but the
// verbose pointer alike); nothing when the listing cannot be read.  Gives
// the listing's state too, when asked.  Never ends the run.
std::optional<bool> ListingHoldsEntry(Machine& m, const ShortString& listing_path,
                                      const FileEntryRecord& entry, ListingState* state = nullptr);

// Inserts `entry` as record 1 of the listing (the others move down one
// place, EntryCount grows by one, every other byte stays) and, when its
// VerbosePointer is 0 or more, writes `verbose` into VERBOSE.DAT once the
// listing has been read and found able to take the entry.
// When the chosen verbose record was taken by another node meanwhile, the
// next free one is used and the entry points at it.  The pointer stored in
// the entry is reported through `verbose_pointer_used` (when not null).
//
// A caller that must know which VERBOSE.DAT record it wrote (to reuse or
// free it after a kill) passes a VerboseClaim: `claimed` is told the record
// under VERBOSE.DAT's lock before anything is written to it (and may end
// the run, which then writes nothing), and with `mine_at_wanted` a record
// at the wanted slot that already holds exactly `verbose` counts as this
// upload's own from an earlier try and is written again, not skipped.
struct VerboseClaim {
  std::function<void(int32_t slot)> claimed;
  bool mine_at_wanted = false;
};
void StoreFileEntry(Machine& m, const ShortString& listing_path, const ShortString& data_path,
                    const FileEntryRecord& entry, const VerboseRecord& verbose,
                    int32_t* verbose_pointer_used, const VerboseClaim& claim = {});

// Frees record `slot` of VERBOSE.DAT (all its bytes zero) while it holds
// exactly `verbose`, under VERBOSE.DAT's lock; a record that holds anything
// else, or a slot past the end, is left alone.  A negative slot is nothing
// to do.  Never ends the run: the error, or 0.
DosError FreeVerboseRecord(Machine& m, const ShortString& data_path, int32_t slot,
                           const VerboseRecord& verbose);

}  // namespace qx
