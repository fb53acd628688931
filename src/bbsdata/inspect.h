// The file-base inspector's logic: what a sysop wants to see of the file
// base (the areas of UPLOADS.DAT, an area's listing with its extended
// descriptions) and what is wrong with it.  Everything is read through the
// DOS services, every file opened read-only and closed again at once; nothing
// is ever written or locked, so the inspector may run beside the BBS.
//
// Numbers: areas are UPLOADS.DAT record numbers (from 0); entries are listing
// record numbers (1 = the newest entry, 0 = the header); verbose pointers
// are VERBOSE.DAT record numbers (from 0).  Texts are CP437 as stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/bbs_paths.h"  // the listing path, as the door builds it
#include "bbsdata/records.h"
#include "platform/dos.h"
#include "platform/short_string.h"

namespace qx {

// STATUS.DAT's DataPath and the two files every view needs, read once.
struct InspectedBbs {
  ShortString status_path;              // BBS_PATH + "\" when missing + "STATUS.DAT"
  const BbsLayout* layout = nullptr;    // the layout the caller files' sizes tell
  ShortString data_path;                // StatusRecord.DataPath as stored
  std::vector<UploadAreaRecord> areas;  // UPLOADS.DAT, record n = area n
  DosError verbose_error = kDosOk;      // reading VERBOSE.DAT; nonzero: no pool
  std::vector<VerboseRecord> verbose;   // VERBOSE.DAT, record n = pointer n
};

// Reads STATUS.DAT from `bbs_path` (a DOS or host directory), tells the
// layout (as the door does, `choice` as its setting), then reads UPLOADS.DAT
// and VERBOSE.DAT from its DataPath.  False with a one-line message when
// STATUS.DAT or UPLOADS.DAT cannot be read or the layout is refused; a
// missing VERBOSE.DAT is not an error here (CheckFileBase reports it).
bool LoadBbs(Dos& dos, const ShortString& bbs_path, InspectedBbs* out, std::string* error,
             BbsLayoutChoice choice = BbsLayoutChoice::kAuto);

struct AreaSummary {
  int32_t number = 0;
  ShortString name;  // AreaName without colour codes
  ShortString listing_name, area_path;
  bool listing_in_area_path = false, short_gif_descriptions = false;
  ShortString listing_path;         // where the door looks for the listing
  DosError listing_error = kDosOk;  // reading it; nonzero: missing or unreadable
  int32_t listing_records = 0;      // whole records in the file, header included
  int16_t entry_count = 0;          // the header's EntryCount (0 without a header)
};

struct ListedEntry {
  int32_t record = 0;  // 1 = newest
  FileEntryRecord entry;
  // The lines of its VerboseRecord up to the last non-empty one; empty when
  // the pointer is -1, out of range or names a free record.
  std::vector<ShortString> verbose_lines;
  std::vector<OverlongText> overlong;  // its text fields' length bytes over capacity
};

// The extended description as Telegard shows it: the lines before the
// first empty one.
std::vector<ShortString> ShownVerboseLines(const ListedEntry& entry);

std::vector<AreaSummary> ListAreas(Dos& dos, const InspectedBbs& bbs);
// Area `number`, or nothing when UPLOADS.DAT has no such record.
std::optional<AreaSummary> SummarizeArea(Dos& dos, const InspectedBbs& bbs, int32_t number);
// The entries the listing holds, newest first: records 1 to EntryCount, as
// far as the file goes.  Empty for a missing listing.
std::vector<ListedEntry> ListEntries(Dos& dos, const InspectedBbs& bbs, const AreaSummary& area);

enum class ProblemKind {
  kListingMissing,   // the listing cannot be opened or read
  kListingNoHeader,  // the listing is shorter than its header record
  kNegativeEntryCount,
  kEntryCountBeyondFile,  // fewer than EntryCount + 1 records
  kVerboseFileMissing,    // VERBOSE.DAT cannot be read
  kVerboseOutOfRange,     // below -1 or at/after VERBOSE.DAT's record count
  kVerboseShared,         // one VERBOSE.DAT record named by several entries
  kVerboseFree,           // the named record's first line is empty
  kVerboseUnreferenced,   // a record in use that no entry of any listing names
  kBadFileName,           // not a padded 8.3 DOS name
  kFileMissing,           // no such file in the area's directory
  kTextOverCapacity,      // a text field's length byte is over its capacity
  kDuplicateEntry,        // a FileName that an earlier entry of the listing has
  kUnlistedFile,          // information: a file in the area's directory without an entry
};

struct Problem {
  ProblemKind kind;
  int32_t area = -1;    // -1: the file base as a whole
  int32_t record = -1;  // -1: the area as a whole; 0: the header
  std::string message;  // CP437, without the location
  // Information only, no fault: sysops keep files that no listing names.
  bool information = false;
};

// A stable lower-case name for the kind, such as "entry-count-beyond-file".
const char* ProblemKindName(ProblemKind kind);
// "area 2, record 3: " + message (the location parts that apply).
std::string ProblemLine(const Problem& p);

// Why `name` is not a FileName in padded 8.3 form (eight name characters
// blank-padded, ".", three extension characters blank-padded, characters a
// DOS directory entry may hold, upper case), or nothing when it is one.
std::optional<std::string> PaddedNameFault(const ShortString& name);

// Every problem of the file base, or of area `only_area` alone (its listing,
// its entries' names and files, entries listed twice, its verbose
// pointers; a pointer it shares with another area's entry counts), and as
// information the files in its directory that no entry of an area with
// that directory names.  In area order, then record order.
// Text fields over capacity are looked for in every record of the layout's
// files: those of STATUS.DAT, the caller files and VERBOSE.DAT belong to the
// file base as a whole, an area's to the area.
std::vector<Problem> CheckFileBase(Dos& dos, const InspectedBbs& bbs,
                                   std::optional<int32_t> only_area);

}  // namespace qx
