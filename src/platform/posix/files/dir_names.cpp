// Reading a directory's DOS names; see dir_names.h.
#include "platform/posix/files/dir_names.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_name.h"

namespace qx {

static bool ListHostNames(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  // readdir() returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names->emplace_back(e->d_name);
    }
  }
  // closedir() may change errno, and the caller needs the value readdir() left.
  int err = errno;
  ::closedir(d);
  errno = err;
  return err == 0;
}

bool DirNames::Read(const std::string& host_dir, std::vector<NameEntry>* table) {
  std::vector<std::string> names;
  if (!ListHostNames(host_dir, &names)) return false;
  // A failed read has already returned, so it leaves the remembered aliases as they were.
  auto& remembered = aliases_[host_dir];
  *table = BuildNameTable(std::move(names), remembered);
  // The memory is rebuilt from the new table, which drops aliases of files that have gone.
  remembered.clear();
  for (const NameEntry& e : *table) {
    // A name that only changes case, such as "readme.txt" shown as README.TXT, needs no memory.
    if (e.dos != UpperAscii(e.host)) remembered.emplace(e.host, e.dos);
  }
  return true;
}

}  // namespace qx
