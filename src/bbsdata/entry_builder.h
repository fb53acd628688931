// BuildFileEntry: the dialogue in which the caller describes one received
// file, and the filling of every other field of its new listing entry
// (uploader, dates, 128-byte blocks, file points, status).
//
// Colours are door attributes (foreground + 16 x background): 9 light blue,
// 11 light cyan, 12 light red, 26 light green on blue (extended lines'
// field), 27 light cyan on blue (description field).
#pragma once

#include <cstdint>
#include <optional>

#include "bbsdata/records.h"
#include "door/door.h"
#include "platform/dos.h"
#include "platform/short_string.h"

namespace qx {

// What the dialogue reads, none of it changed.
struct EntryBuilderInput {
  ShortString FoundName;       // the file as found in ReceiveDir, unpadded
  int64_t FoundSize = 0;       // bytes
  ShortString ReceiveDir;      // ends with "\"
  int32_t FileBaseNumber = 0;  // StrToInt of FILEBASE#
  uint8_t KbPerFilePoint = 0;  // 0: no points
  uint8_t SysOpArea = 255;     // 255: no SysOp area
  int16_t UserNumber = 0;
  ShortString UserName;
  bool UploadsToSysOp = false;
  ShortString DataPath;                    // ends with "\"
  const BbsLayout* Layout = &kWideLayout;  // the BBS's records
  // The file as the search saw it; only that file is read (GIF header).
  std::optional<FileIdentity> FoundIdentity;
};

constexpr int16_t kNoSysOpArea = 255;
constexpr int32_t kCountLimit = 32767;  // the signed 16-bit counters

// Runs the dialogue for one file and fills `entry` (FileName is set by the
// caller) and `verbose`.  `sys_op_only` is true on entry when the upload
// may go to the SysOp's area, and on return when it is to go there.
// Gives the record of area FileBaseNumber as the dialogue read it, so that
// the move need not read it again.
UploadAreaRecord BuildFileEntry(Door& d, const EntryBuilderInput& in, FileEntryRecord& entry,
                                VerboseRecord& verbose, bool& sys_op_only);

// Size in 128-byte blocks, halves up, and the file points it earns; both
// from the true size and held at 32767 for files of 4,194,240 bytes or more.
int16_t BlocksOfSize(int64_t size);
int16_t FilePointsOf(int64_t size, uint8_t kb_per_point);

}  // namespace qx
