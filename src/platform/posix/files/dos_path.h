// DOS path -> host path.
//
//   C:\TG\DATA\STATUS.DAT  drive path: from drive C's host directory; a
//                          drive-relative C:NAME starts in the current
//                          directory when drive C holds it
//   /srv/bbs/data/X.DAT    host path: from the host root
//   \TG\X                  from the root of the current drive (the host
//                          root when no mapped drive holds the current dir)
//   NAME, SUB\NAME         from the current directory
//
// "\" and "/" both separate.  "." stays, ".." goes up one directory, but
// never above the drive root (or host root) the path started from: that is
// error 3, as on DOS.  Each name is looked up case-blind among the DOS names
// of its directory (name_table.h), so an alias names its host file; trailing
// points are dropped ("README." names README).  A NUL byte or a wildcard in
// a name never names a file.  The directories of the path are taken from
// the host as they are (the drive roots and the current directory are never
// looked up).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/posix/files/drive_map.h"
#include "platform/posix/files/name_table.h"
#include "platform/short_string.h"

namespace qx {

struct ResolvedPath {
  std::string dir;     // host directory holding the last name
  std::string leaf;    // its host name as found, or as given when missing;
                       // empty when the path names `dir` itself
  bool found = false;  // the last name exists (always true when leaf is empty)
  // The last name's mode as its lookup saw it (lstat: a link shows as one),
  // 0 when not seen.
  mode_t leaf_mode = 0;
  std::string host() const { return leaf.empty() ? dir : JoinHost(dir, leaf); }
};

// Where a path starts: the directory it may not climb above, and the host
// names below it that lead to its start.
struct PathStart {
  std::string floor;
  std::vector<std::string> below;
  std::string_view rest;  // the path after its drive or root prefix
};

class DosPaths {
 public:
  explicit DosPaths(std::array<std::string, 26> drives) : drives_(std::move(drives)) {}

  DriveMap& drives() { return drives_; }
  const DriveMap& drives() const { return drives_; }
  DirNames& names() { return names_; }

  // 0, with out->found telling whether the last name exists; 3 when the
  // drive is not mapped or a directory on the way is missing or malformed;
  // 2 when the path is empty or the last name is malformed.
  DosError Resolve(const ShortString& path, ResolvedPath* out);
  // As Resolve, except where the path's directories are a walk kept and its
  // last name would be found as itself (an upper-case 8.3 host name, or a
  // host name that is no 8.3 name): then that name is given unlooked at, as
  // found, and *unlooked is set.  The caller uses it (an open proves it
  // there) and goes back to Resolve when it is not there.
  DosError ResolveUnlooked(const ShortString& path, ResolvedPath* out, bool* unlooked);
  // For a search: the host directory (all but the last name, which must
  // exist) and the last name as given (the pattern).
  DosError ResolveSearch(const ShortString& pattern, std::string* host_dir, std::string* last);
  // How many directory names were looked up on the way (for tests).
  uint64_t directory_lookups() const { return directory_lookups_; }

 private:
  DosError Walk(const ShortString& path, bool last_is_pattern, ResolvedPath* out,
                bool* unlooked = nullptr);
  enum class Lookup { kFound, kMissing, kNoDir };
  // `itself_tried`: FindItself has just found nothing there.  `seen`, when
  // given, gets the mode the name found was seen with (lstat: a link shows
  // as one), or 0 when its lookup did not see it.
  Lookup Find(const std::string& dir, const std::string& name, std::string* host,
              bool itself_tried = false, mode_t* seen = nullptr);
  bool FindItself(const std::string& dir, const std::string& name, bool plain, std::string* host,
                  mode_t* seen = nullptr);
  DosError WalkDirectories(const PathStart& start, const std::vector<std::string>& parts,
                           std::vector<std::string>* stack, bool* kept);

  DriveMap drives_;
  DirNames names_;
  // start and the leading directory names as given (upper-cased) -> host
  // names found
  std::map<std::string, std::vector<std::string>> walks_;
  uint64_t directory_lookups_ = 0;
};

// The last name of a DOS path (after the last "\", "/" or drive colon).
std::string LastDosName(const ShortString& path);

}  // namespace qx
