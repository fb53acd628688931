// The file base: reading an upload area (UPLOADS.DAT, 237-byte records, the
// record number is the area number), the free-slot search in VERBOSE.DAT
// (204-byte records) and the insertion of a new entry at the top of an
// area's listing (146-byte records: header, then entries newest first).
//
// Other nodes may use the same files.  A listing is replaced as a whole
// (temporary file, flush, rename) under an exclusive lock, so a crash or a
// full disk leaves the old listing or the new one; VERBOSE.DAT records are
// written in place under a lock.  Locks are taken one at a time: VERBOSE.DAT
// is written and released before the listing is locked.
//
// Every failure here is an unchecked I/O failure and ends the run.
#pragma once

#include <cstdint>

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

// True when the listing already holds the most entries its count can say.
bool ListingIsFull(Machine& m, const ShortString& listing_path);

// Inserts `entry` as record 1 of the listing (the others move down one
// place, EntryCount grows by one, every other byte stays) and, when its
// VerbosePointer is 0 or more, writes `verbose` into VERBOSE.DAT first.
// When the chosen verbose record was taken by another node meanwhile, the
// next free one is used and the entry points at it.  The pointer stored in
// the entry is reported through `verbose_pointer_used` (when not null).
void StoreFileEntry(Machine& m, const ShortString& listing_path, const ShortString& data_path,
                    const FileEntryRecord& entry, const VerboseRecord& verbose,
                    int32_t* verbose_pointer_used);

}  // namespace qx
