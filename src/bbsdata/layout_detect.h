// Which layout a BBS's records are in, told from its files together:
// STATUS.DAT, and LASTON.DAT, USER.LST and STRING.DAT under the DataPath
// that each layout reads from STATUS.DAT.  STATUS.DAT, LASTON.DAT and
// USER.LST must each be a whole number (at least one) of the layout's
// records, STRING.DAT exactly its one record; the layout is the one every
// file fits, so STATUS.DAT decides where another file fits two.  Where the
// files still fit several, the caller's record (LASTON.DAT's user number in
// USER.LST) is read in each and the one layout in which it reads sanely is
// taken.  A layout forced by the machine's setting is the only one tried.
// Nothing is guessed: otherwise the BBS is refused with one line that names
// every file, its size and the layouts it fits.  A caller file that cannot
// be opened says nothing about the layout; the loading that follows
// reports it as before.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bbsdata/context_records.h"
#include "bbsdata/records.h"
#include "platform/dos.h"

namespace qx {

// The exit code of a BBS whose layout is refused.
constexpr uint8_t kLayoutRefusedExit = 7;

struct LayoutVerdict {
  const BbsLayout* layout = nullptr;  // null: refused
  std::string refusal;                // the one line (CP437), when refused
};

// STATUS.DAT as the caller read it: its path, its size and its first bytes
// (up to kStatusRecordRoom).
struct StatusFile {
  ShortString path;
  int64_t size = 0;
  std::span<const uint8_t> bytes;
};

// `forced`: the layout the setting names, or null to try every layout.  The
// caller files are opened read-only and closed at once; nothing is written.
LayoutVerdict DetectBbsLayout(Dos& dos, const StatusFile& status, const BbsLayout* forced);
// The same with the caller files of `files`, which keeps them open for the
// loading that follows.
LayoutVerdict DetectBbsLayout(ContextFiles& files, const StatusFile& status,
                              const BbsLayout* forced);

// Whether the caller's record reads sanely in the layout: the user name is
// 1 to its capacity printable characters, the time left 0 to a day's
// minutes, and no flag beyond the set's elements is set.
bool CallerRecordIsSane(const BbsLayout& layout, std::span<const uint8_t> record);

}  // namespace qx
