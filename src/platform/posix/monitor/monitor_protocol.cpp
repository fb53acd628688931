// The node monitor's frames; see monitor_protocol.h.
#include "platform/posix/monitor/monitor_protocol.h"

#include <nlohmann/json.hpp>

namespace qx {
namespace {

// Turns screens and the door's state into length-prefixed frames, and screen frames back into a
// screen. EncodeScreen and EncodeChanges build a payload, cursor first, and EncodeFrame puts the
// type and length before it. At the receiving end FrameReader::Next cuts the stream into frames
// and ApplyScreenFrame writes them into a copy. A 'D' frame holds only differences, so the copy
// must already equal the screen it was made against: one 'F' first, then each 'D' in order.
constexpr int kCells = Screen::kCols * Screen::kRows;
// Unchanged cells shorter than a run's header are sent rather than split.
constexpr int kJoinGap = 2;

void PutU16(std::string* out, int v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

int GetU16(std::string_view p, size_t at) {
  return static_cast<uint8_t>(p[at]) | (static_cast<uint8_t>(p[at + 1]) << 8);
}

const Cell& CellAt(const Screen& s, int index) {
  return s.at(index % Screen::kCols + 1, index / Screen::kCols + 1);
}

void PutCursor(std::string* out, const Screen& s) {
  out->push_back(static_cast<char>(s.cursor_col()));
  out->push_back(static_cast<char>(s.cursor_row()));
}

void PutCells(std::string* out, const Screen& s, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    out->push_back(static_cast<char>(CellAt(s, i).ch));
    out->push_back(static_cast<char>(CellAt(s, i).attr));
  }
}

void SetCursor(Screen* s, int col, int row) {
  s->SetWindow(Window{});
  s->GotoXY(col, row);
}

}  // namespace

std::string EncodeFrame(char type, std::string_view payload) {
  std::string out;
  out.reserve(kFrameHeader + payload.size());
  out.push_back(type);
  uint32_t n = static_cast<uint32_t>(payload.size());
  // Lowest byte first: a full screen's payload of 4002 bytes (0x0FA2) gives A2 0F 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(payload);
  return out;
}

std::optional<Frame> FrameReader::Next() {
  if (bad_) return std::nullopt;
  std::string_view rest = std::string_view(buffer_).substr(start_);
  if (rest.size() < kFrameHeader) return std::nullopt;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<uint32_t>(static_cast<uint8_t>(rest[1 + i])) << (8 * i);
  char type = rest[0];
  // The header is judged before the payload is waited for, so an oversized length is refused at
  // once instead of being buffered.
  if (n > kMaxPayload || (type != 'F' && type != 'D' && type != 'J' && type != 'K')) {
    bad_ = true;
    return std::nullopt;
  }
  if (rest.size() < kFrameHeader + n) return std::nullopt;
  Frame f{type, std::string(rest.substr(kFrameHeader, n))};
  start_ += kFrameHeader + n;
  // Taken bytes are dropped when nothing is left or more than 4096 have piled up, so that a batch
  // of small frames does not shift the buffer once per frame.
  if (start_ == buffer_.size() || start_ > 4096) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return f;
}

std::string EncodeScreen(const Screen& s) {
  std::string payload;
  payload.reserve(2 + 2 * kCells);
  PutCursor(&payload, s);
  PutCells(&payload, s, 0, kCells);
  return EncodeFrame('F', payload);
}

std::string EncodeChanges(const Screen& before, const Screen& after) {
  std::string payload;
  PutCursor(&payload, after);
  bool cursor_moved =
      before.cursor_col() != after.cursor_col() || before.cursor_row() != after.cursor_row();
  int i = 0;
  bool any = false;
  while (i < kCells) {
    if (CellAt(before, i) == CellAt(after, i)) {
      ++i;
      continue;
    }
    int first = i, last = i;  // last changed cell of the run
    // The limit moves along with last. After a change at cell 10 the scan reaches 13: a change
    // there joins the run, which becomes 10 to 13, while one at 14 starts a run of its own.
    for (int j = i + 1; j < kCells && j <= last + kJoinGap + 1; ++j) {
      if (!(CellAt(before, j) == CellAt(after, j))) last = j;
    }
    PutU16(&payload, first);
    PutU16(&payload, last - first + 1);
    PutCells(&payload, after, first, last - first + 1);
    any = true;
    i = last + 1;
  }
  // A cursor move alone still makes a frame, with the two cursor bytes and no runs.
  if (!any && !cursor_moved) return {};
  return EncodeFrame('D', payload);
}

bool ApplyScreenFrame(const Frame& frame, Screen* s) {
  std::string_view p = frame.payload;
  if (p.size() < 2) return false;
  int col = static_cast<uint8_t>(p[0]), row = static_cast<uint8_t>(p[1]);
  if (frame.type == 'F') {
    if (p.size() != 2 + 2 * static_cast<size_t>(kCells)) return false;
    for (int i = 0; i < kCells; ++i) {
      Cell& c = s->at(i % Screen::kCols + 1, i / Screen::kCols + 1);
      c.ch = static_cast<uint8_t>(p[2 + 2 * i]);
      c.attr = static_cast<uint8_t>(p[3 + 2 * i]);
    }
  } else if (frame.type == 'D') {
    size_t at = 2;
    while (at < p.size()) {
      if (p.size() - at < 4) return false;
      int first = GetU16(p, at), count = GetU16(p, at + 2);
      at += 4;
      // Both bounds are checked before a cell of the run is written: it must end within the
      // screen, and its cells, two bytes each, must have arrived. Runs before it are already
      // applied by then.
      if (first + count > kCells || p.size() - at < 2 * static_cast<size_t>(count)) return false;
      for (int i = 0; i < count; ++i, at += 2) {
        Cell& c = s->at((first + i) % Screen::kCols + 1, (first + i) / Screen::kCols + 1);
        c.ch = static_cast<uint8_t>(p[at]);
        c.attr = static_cast<uint8_t>(p[at + 1]);
      }
    }
  } else {
    return false;
  }
  SetCursor(s, col, row);
  return true;
}

std::string_view ActivityName(Activity a) {
  switch (a) {
    case Activity::kStarting:
      return "starting";
    case Activity::kTransfer:
      return "transfer";
    case Activity::kUploads:
      return "uploads";
    case Activity::kDescribing:
      return "describing";
    case Activity::kMoving:
      return "moving";
    case Activity::kDone:
      return "done";
  }
  return "starting";
}

std::string StateJson(const MonitorState& s) {
  nlohmann::json j;
  j["node"] = s.node;
  // The JSON library throws from dump() on text that is not valid UTF-8, so the CP437 name is
  // converted first.
  j["caller"] = Cp437ToUtf8(s.caller);
  j["time_left"] = s.time_left ? nlohmann::json(*s.time_left) : nlohmann::json(nullptr);
  j["activity"] = std::string(ActivityName(s.activity));
  j["file"] = s.file;
  j["files"] = s.files;
  return j.dump();
}

}  // namespace qx
