// qxmonitor attach SOCKET: the node's screen live on this terminal, 80 x 25
// in colour, with a line about the door's state under it when the terminal
// has a 26th row; what is typed goes to the door as its local keyboard's
// keys.  Ctrl-] (kDetachKey) detaches.  The terminal (raw mode, colours) is
// put back however the attachment ends: the detach key, the door's end, a
// signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) or an error; the last screen
// stays on it, with the cursor under it.
#pragma once

#include <string>

namespace qx::monitor {

constexpr char kDetachKey = 0x1D;  // Ctrl-]

// The exit code: 0 after detaching or the door's end, 1 on an error.
int Attach(const std::string& socket_path);

}  // namespace qx::monitor
