// A directory search over a host directory; see dir_search.h.
#include "platform/posix/files/dir_search.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/dos_name.h"
#include "platform/posix/files/dos_attrib.h"
#include "platform/posix/files/drive_map.h"
#include "platform/posix/files/same_file.h"

namespace qx {

// Answers DOS file searches over a host directory. Start stores the directory and mask and keeps
// the matching names; Next then hands them out in table order, running Describe again on each, so
// sizes and times are current and files gone since are skipped.
uint32_t PackDosTime(time_t t) {
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return (1u << 5 | 1u) << 16;
  // Seven bits of year end at 1980 + 127 = 2107; later times become its last moment, 23:59:58,
  // since seconds are stored halved.
  if (tm.tm_year > 207) return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  uint32_t date = static_cast<uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

int32_t DosSize(off_t size) {
  if (size < 0) return 0;
  // Sizes from 2 GiB up come out negative with their low 32 bits intact: 3000000000 gives
  // -1294967296.
  return static_cast<int32_t>(static_cast<uint32_t>(std::min<off_t>(size, 0xFFFFFFFF)));
}

DosError DirSearch::Start(DirNames& names, const std::string& host_dir, const std::string& pattern,
                          uint8_t mask) {
  dir_ = host_dir;
  mask_ = mask;
  entries_.clear();
  next_ = 0;
  std::vector<NameEntry> table;
  if (!names.Read(host_dir, &table)) return kDosPathNotFound;
  // Checked after the read, so a bad path is still reported.
  if (mask == kAttrVolume || pattern.empty()) return kDosOk;  // no volume labels here
  SearchRec probe;
  for (NameEntry& e : table) {
    if (MatchDosPattern(pattern, e.dos) && Describe(e, &probe)) entries_.push_back(std::move(e));
  }
  return kDosOk;
}

DosError DirSearch::Next(SearchRec* rec) {
  while (next_ < entries_.size()) {
    if (Describe(entries_[next_++], rec)) return kDosOk;
  }
  return kDosNoMoreFiles;
}

bool DirSearch::Describe(const NameEntry& e, SearchRec* rec) const {
  std::string path = JoinHost(dir_, e.host);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  bool dir = S_ISDIR(st.st_mode);
  if (!S_ISREG(st.st_mode) && !(dir && (mask_ & kAttrDirectory))) return false;
  uint8_t attr = DosAttrOf(st, e.host, ReadDosAttrib(path, false));
  // Each hidden or system bit the file has must be in the mask too.
  if (attr & (kAttrHidden | kAttrSystem) & ~mask_) return false;
  rec->Attr = attr;
  rec->Time = PackDosTime(st.st_mtime);
  rec->Size = dir ? 0 : DosSize(st.st_size);
  rec->Name = ShortString(e.dos);
  rec->Identity = IdentityOf(st);
  return true;
}

}  // namespace qx
