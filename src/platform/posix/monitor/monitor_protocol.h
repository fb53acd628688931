// The node monitor's wire protocol, spoken over the door's Unix-domain
// socket.  Every message is a frame:
//
//   type (1 byte) | payload length (4 bytes, little-endian) | payload
//
// From the door to a watcher:
//   'F'  the whole screen: cursor column and row (1 byte each, 1-based),
//        then the 2000 cells row by row, each a CP437 character byte and a
//        PC attribute byte.  The first frame a watcher gets.
//   'D'  what changed since the last screen frame: cursor column and row,
//        then runs, each a first cell index (2 bytes LE, 0..1999, row-major),
//        a count (2 bytes LE) and that many cells.
//   'J'  the door's state, a JSON object in UTF-8:
//        {"node":1,"caller":"JOHN DOE","time_left":1742,"activity":"describing",
//         "file":1,"files":3}
//        time_left is in seconds, null until the caller's time limit runs;
//        activity is one of starting, transfer, uploads, describing, moving,
//        done; file and files are 0 outside describing and moving.  Sent
//        when it changes and once a second.
// From a watcher to the door:
//   'K'  keys, as a terminal in raw mode sends them (escape sequences for
//        function and cursor keys, UTF-8 for other characters); a frame
//        holds whole keys.  The door takes them as its local keyboard's.
//
// A payload longer than kMaxPayload, or a frame of an unknown type, ends
// the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/monitor.h"
#include "platform/screen.h"

namespace qx {

constexpr size_t kMaxPayload = 64 * 1024;
constexpr size_t kFrameHeader = 5;

struct Frame {
  char type = 0;
  std::string payload;
};

std::string EncodeFrame(char type, std::string_view payload);

// Splits a byte stream into frames.
class FrameReader {
 public:
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame, or nullopt when more bytes are needed or the
  // stream is bad (then bad() is true for good).
  std::optional<Frame> Next();
  bool bad() const { return bad_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool bad_ = false;
};

// Screen frames.  EncodeChanges gives an empty string when nothing changed.
std::string EncodeScreen(const Screen& s);
std::string EncodeChanges(const Screen& before, const Screen& after);
// Applies an 'F' or 'D' frame to a watcher's copy; false when malformed.
bool ApplyScreenFrame(const Frame& frame, Screen* s);

// What the state frame says.
struct MonitorState {
  int node = 0;
  std::string caller;  // CP437
  std::optional<int32_t> time_left;
  Activity activity = Activity::kStarting;
  int file = 0, files = 0;
};
std::string_view ActivityName(Activity a);
std::string StateJson(const MonitorState& s);

}  // namespace qx
