// A watcher's side of the monitor socket; see node_client.h.
#include "qxmonitor/node_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "util/text_utils.h"

namespace qx::monitor {

// Connects to a node's socket, turns the bytes read from it into a current screen and state, and
// words that state for people. ConnectNode returns a descriptor the caller must close; the caller
// reads from it and passes the bytes to NodeView::Feed. DescribeState works on the JSON text kept
// from the latest state frame.
int ConnectNode(const std::string& path, std::string* error) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The >= leaves room for the terminating zero that the zeroed structure provides.
  if (path.empty() || path.size() >= sizeof a.sun_path) {
    *error = path + ": not a socket path";
    return -1;
  }
  std::memcpy(a.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    *error = path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool NodeView::Feed(std::string_view bytes) {
  reader_.Feed(bytes);
  // One read may complete several frames, so all that are ready are taken. Frames of other types
  // are passed over.
  while (auto f = reader_.Next()) {
    if (f->type == 'J') {
      state_ = f->payload;
    } else if (f->type == 'F' || f->type == 'D') {
      if (!ApplyScreenFrame(*f, &screen_)) return false;
      has_screen_ = true;
    }
  }
  return !reader_.bad();
}

std::string DescribeState(const std::string& state_json) {
  // With exceptions off, text that does not parse gives a discarded value, which is no object and
  // so yields an empty description.
  nlohmann::json j = nlohmann::json::parse(state_json, nullptr, false);
  if (!j.is_object()) return "";
  std::string s = "node " + std::to_string(j.value("node", 0));
  std::string caller = j.value("caller", "");
  if (!caller.empty()) s += " \xC2\xB7 " + caller;
  if (j.contains("time_left") && j["time_left"].is_number()) {
    // As the door's status line shows it.
    int left = std::max(j["time_left"].get<int>(), 0);
    std::string secs = std::to_string(ShownSecondsOfMinute(left));
    // Single-digit seconds get a leading zero: 2 minutes and 5 seconds read 2:05.
    s += " \xC2\xB7 " + std::to_string(left / 60) + ":" + (secs.size() < 2 ? "0" : "") + secs +
         " left";
  }
  std::string activity = j.value("activity", "");
  int file = j.value("file", 0), files = j.value("files", 0);
  if (activity == "transfer") activity = "transfer running";
  if (activity == "uploads") activity = "uploads found";
  // File 2 of 5 is added only when the total is known to be above zero.
  if ((activity == "describing" || activity == "moving") && files > 0) {
    activity += " file " + std::to_string(file) + " of " + std::to_string(files);
  }
  if (!activity.empty()) s += " \xC2\xB7 " + activity;
  return s;
}

}  // namespace qx::monitor
