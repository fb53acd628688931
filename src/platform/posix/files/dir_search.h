// One directory search (DOS 4Eh/4Fh) over a host directory.
//
// The entries whose DOS names match the pattern are taken when the search
// starts, in DOS name order.  Each is looked at again (lstat) just before it
// is handed out: one that has gone since, or no longer passes the mask, is
// skipped, so a caller that moves files out while searching sees each
// remaining file once.  Only regular files and, when the mask has 0x10,
// directories; never symbolic links, devices or pipes, never "." and "..",
// never a volume label.  Normal files always match; hidden and system ones
// only when the mask has those bits.
//
// Sizes are DOS's 32 bits, read unsigned: up to 4 GiB - 1 as they are, a
// larger file as 0xFFFFFFFF.  Stamps are the packed DOS date and time of the
// modification time in local time, kept within 1980..2107.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/posix/files/name_table.h"

namespace qx {

uint32_t PackDosTime(time_t t);
int32_t DosSize(off_t size);

class DirSearch {
 public:
  // 3 when the directory cannot be read.
  DosError Start(DirNames& names, const std::string& host_dir, const std::string& pattern,
                 uint8_t mask);
  DosError Next(SearchRec* rec);  // 18 after the last entry

 private:
  bool Describe(const NameEntry& e, SearchRec* rec) const;

  std::string dir_;
  uint8_t mask_ = 0;
  std::vector<NameEntry> entries_;
  size_t next_ = 0;
};

}  // namespace qx
