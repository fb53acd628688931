// The DOS names of one host directory's entries, and the reader that keeps
// them for the run.
//
// Every entry keeps its own name, upper-cased, when that is a valid 8.3 name
// and no other entry claims it; of several entries whose names differ only
// in case, the one already in upper case keeps it, otherwise the first in
// byte order.  Every other entry gets an alias BASE~N.EXT (dos_name.h):
// first the alias it was shown under before, when that is still free, then,
// in byte order of the host names, the lowest N not taken by a real name or
// an earlier alias.  The result depends only on the names (and the earlier
// aliases), so it is the same every time for the same directory.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qx {

struct NameEntry {
  std::string host;  // the host file name
  std::string dos;   // what DOS shows: upper-case 8.3 name or alias
};

// `host_names`: every entry of the directory but "." and "..".
// `previous`: host name -> alias it was shown under before.
// The table comes sorted by the DOS name.
std::vector<NameEntry> BuildNameTable(std::vector<std::string> host_names,
                                      const std::map<std::string, std::string>& previous);

// The entry a DOS name names: an entry shown under it (either case), else
// one whose host name equals it case-blind (an exact match first).
const NameEntry* FindDosName(const std::vector<NameEntry>& table, const std::string& name);

// Reads a host directory into its DOS name table (above) and keeps
// the aliases it showed, so an alias keeps naming its file for the whole run
// while other files come and go (a search that moves files out of the
// directory one by one still opens each remaining file by the alias it
// listed).
class DirNames {
 public:
  // False (errno set) when the directory cannot be read.
  bool Read(const std::string& host_dir, std::vector<NameEntry>* table);

 private:
  // host directory -> (host name -> alias)
  std::map<std::string, std::map<std::string, std::string>> aliases_;
};

}  // namespace qx
