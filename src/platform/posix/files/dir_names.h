// Reads a host directory into its DOS name table (name_table.h) and keeps
// the aliases it showed, so an alias keeps naming its file for the whole run
// while other files come and go (a search that moves files out of the
// directory one by one still opens each remaining file by the alias it
// listed).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/posix/files/name_table.h"

namespace qx {

class DirNames {
 public:
  // False (errno set) when the directory cannot be read.
  bool Read(const std::string& host_dir, std::vector<NameEntry>* table);

 private:
  // host directory -> (host name -> alias)
  std::map<std::string, std::map<std::string, std::string>> aliases_;
};

}  // namespace qx
