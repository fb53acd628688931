// A watcher's side of a node's monitor socket (platform/posix/monitor/
// monitor_protocol.h): connecting, the screen and state as the frames
// leave them, and keys sent back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/monitor/monitor_protocol.h"
#include "platform/screen.h"

namespace qx::monitor {

// Connects a stream socket to the Unix socket at path; -1 and a message.
int ConnectNode(const std::string& path, std::string* error);

// A node's screen and state as far as its frames went.
class NodeView {
 public:
  // Takes bytes from the socket; false when the stream is bad.
  bool Feed(std::string_view bytes);
  const Screen& screen() const { return screen_; }
  const std::string& state_json() const { return state_; }  // "" until the first
  bool has_screen() const { return has_screen_; }

 private:
  FrameReader reader_;
  Screen screen_;
  bool has_screen_ = false;
  std::string state_;
};

// One line about the state for people: "node 1 · JOHN DOE · 58:12 left ·
// describing file 1 of 3" (UTF-8).
std::string DescribeState(const std::string& state_json);

}  // namespace qx::monitor
