// The BBS's context files as the layout detection and the loading share
// them, and the colour table of its context records: the 20 attribute bytes
// of USER.LST record 0's Colours, in the BBS's layout.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "platform/machine.h"
#include "platform/record_file.h"
#include "platform/short_string.h"

namespace qx {

// The caller files (LASTON.DAT, USER.LST, STRING.DAT under a DataPath),
// each opened once for the detection and the loading that follows it:
// opened in `mode` when first asked for and kept open until the loading
// takes it (or this goes).  A file that `mode` refuses is opened read-only
// as well, so that the detection still sees its size and records; the
// loading is then given the refusal, as its own open would have met it.
class ContextFiles {
 public:
  ContextFiles(Dos& dos, OpenMode mode) : dos_(dos), mode_(mode) {}
  ~ContextFiles();
  ContextFiles(const ContextFiles&) = delete;
  ContextFiles& operator=(const ContextFiles&) = delete;

  // The file's size, or nothing when it cannot be opened even read-only.
  std::optional<int64_t> SizeOf(const ShortString& path);
  // `count` bytes at `offset`, or nothing when they cannot all be read.
  std::optional<std::vector<uint8_t>> Read(const ShortString& path, int64_t offset, uint32_t count);
  // Hands the file over to `into` as `mode`'s open of it: the error of that
  // open (`into` then stays closed), or kDosOk.
  DosError Take(const ShortString& path, RecordFile& into);

 private:
  struct File {
    DosError error = kDosOk;  // of the open in `mode`
    DosHandle handle = kNoHandle;
    int64_t size = 0;
    bool open_again = false;  // opened, but its size could not be had
  };
  File& Get(const ShortString& path);
  Dos& dos_;
  OpenMode mode_;
  std::map<std::string, File> files_;
};

// Opens USER.LST at `path` with the layout's records, reads record 0 and
// copies its Colours into `colour_table`.  Every step is unchecked: a
// failure ends the run.
void LoadColourTable(Machine& m, const BbsLayout& layout, const ShortString& path,
                     std::array<uint8_t, 20>& colour_table);
// The same from USER.LST open as `user` (left open).
void LoadColourTable(const BbsLayout& layout, RecordFile& user,
                     std::array<uint8_t, 20>& colour_table);

}  // namespace qx
