// Which layout a BBS's records are in, told from the sizes of its caller
// files under STATUS.DAT's DataPath: LASTON.DAT and USER.LST must each be a
// whole number (at least one) of the layout's records, STRING.DAT exactly
// its one record.  A layout forced by the machine's setting is the only one
// tried.  Nothing is guessed: files that fit no layout tried, or fit
// different ones, are refused with one line that names the file, its size
// and the layouts tried.  A file that cannot be opened says nothing about
// the layout; the loading that follows reports it as before.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bbsdata/records.h"
#include "platform/dos.h"
#include "platform/settings.h"

namespace qx {

// The exit code of a BBS whose layout is refused.
constexpr uint8_t kLayoutRefusedExit = 7;

struct LayoutVerdict {
  const BbsLayout* layout = nullptr;  // null: refused
  std::string refusal;                // the one line (CP437), when refused
};

// `status` is STATUS.DAT's record; each layout tried reads its DataPath
// with its own table.  Files are opened read-only and closed at once.
LayoutVerdict DetectBbsLayout(Dos& dos, std::span<const uint8_t, kStatusRecordSize> status,
                              BbsLayoutChoice choice);

}  // namespace qx
