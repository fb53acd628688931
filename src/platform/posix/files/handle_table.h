// The open files behind DOS handles.  Handles are numbered from 5 (0 to 4
// are DOS's standard devices), the lowest free one first, at most 250 open.
// A registered device (RegisterDevice) has no host descriptor.  The table
// closes whatever is still open when it goes.  The first size asked for
// straight after an open is the one the open found: nothing can tell it
// from a look a moment later.
#pragma once

#include <cstdint>
#include <optional>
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
  // The size the open found (its fstat), -1 when unknown.  Good only until
  // the file is next used: any other operation on the handle drops it.
  int64_t size_at_open = -1;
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
  // nullptr when not open.  Drops the size noted at the open.
  OpenFile* Get(DosHandle h);
  // The size noted at the open when nothing has used the handle since, once.
  std::optional<int64_t> TakeSizeAtOpen(DosHandle h);
  bool Remove(DosHandle h, OpenFile* was);

 private:
  OpenFile* Find(DosHandle h);
  std::vector<OpenFile> files_;  // index h - kFirst; fd -1 and !device: free
  static bool InUse(const OpenFile& f) { return f.fd >= 0 || f.device; }
};

}  // namespace qx
