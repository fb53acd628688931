// The open files behind DOS handles.  Handles are numbered from 5 (0 to 4
// are DOS's standard devices), the lowest free one first, at most 250 open.
// A registered device (RegisterDevice) has no host descriptor.  The table
// closes whatever is still open when it goes.
#pragma once

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/short_string.h"

namespace qx {

struct OpenFile {
  int fd = -1;  // host descriptor, -1 for a device
  OpenMode mode = OpenMode::kRead;
  bool device = false;
  // A file opened by its name in a directory that was opened first: that
  // directory (its descriptor, owned with the file's), the file's host name
  // in it, the DOS path it was opened by and the directory's host path.
  // dir_fd -1: none.
  int dir_fd = -1;
  std::string leaf = {};
  ShortString opened_as = {};
  std::string dir_host = {};
};

class HandleTable {
 public:
  static constexpr DosHandle kFirst = 5;
  static constexpr int kMaxOpen = 250;

  HandleTable() = default;
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  DosHandle Add(const OpenFile& f);  // kNoHandle when the table is full
  OpenFile* Get(DosHandle h);        // nullptr when not open
  bool Remove(DosHandle h, OpenFile* was);

 private:
  std::vector<OpenFile> files_;  // index h - kFirst; fd -1 and !device: free
  static bool InUse(const OpenFile& f) { return f.fd >= 0 || f.device; }
};

}  // namespace qx
