// The monitor's socket file.  ListenMonitorSocket binds and listens a Unix
// stream socket at `path`:
//   - a socket already there is probed by connecting to it: one that
//     answers belongs to a running door and is left alone (an error); one
//     that refuses is the leftover of a killed run and is replaced;
//   - anything else at the path (a file, a directory) is left alone (an
//     error);
//   - the socket is made with mode 0600, so that only the door's own user
//     may watch; in a set-group-ID directory, the mark of a directory
//     shared by a group, it gets mode 0660 and the directory's group.
// Its device and inode are noted, so that RemoveMonitorSocket removes the
// door's own socket and never one that a later run put in its place.
#pragma once

#include <sys/types.h>

#include <string>

namespace qx {

struct MonitorSocket {
  int fd = -1;  // listening, non-blocking, close-on-exec
  dev_t dev = 0;
  ino_t ino = 0;
};

bool ListenMonitorSocket(const std::string& path, MonitorSocket* out, std::string* error);
void RemoveMonitorSocket(const std::string& path, const MonitorSocket& s);

}  // namespace qx
