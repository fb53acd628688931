// The caller's line as the machine settings name it (QUENDRIX_COM<N>): a
// kind of line and its options.  The kinds (stdio, fd:N, a device path,
// unix:PATH), how a setting names each and how one is read, are the table of
// posix/line/line_kinds.h; the codec the options ask for is
// posix/line/line_codec.h's.
#pragma once

#include <string>

namespace qx {

struct LineSpec {
  // One kind of line: its row of the table of kinds, defined with the
  // transports.
  struct Kind;
  const Kind* kind = nullptr;  // null: the default line, stdio
  int fd = -1;                 // the descriptor the setting names (fd:N)
  std::string path;            // the path it names (a device, a socket)
  bool telnet = false;
  bool utf8 = false;
  std::string text;  // as given in the setting
};

}  // namespace qx
