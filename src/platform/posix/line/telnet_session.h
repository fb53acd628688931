// TelnetSession: one telnet connection's protocol state (libtelnet).  Data
// going out has IAC (0xFF) doubled; data coming in has the commands and
// subnegotiations taken out, also when they are split across reads.  The
// session answers the caller's option requests: it will echo, suppress
// go-ahead and send binary, and lets the caller suppress go-ahead and send
// binary; everything else is refused.  Its answers (and, when asked, its
// own offer of character mode: WILL ECHO, WILL SUPPRESS-GO-AHEAD) wait in an
// outbox, as line bytes, until TakeReplies.
//
// Before libtelnet sees the caller's bytes, a small guard (InputGuard) takes
// out what the library would act on without any negotiation: a COMPRESS or
// COMPRESS2 subnegotiation (which would make it inflate everything after it,
// a caller-controlled decompression bomb) becomes one for option 0, and an
// IAC command inside a subnegotiation first closes it, so that the program
// gets the same bytes however the input was split into reads.
//
// Stretches of plain data pass straight through, one copy each, both ways,
// and so does an escaped IAC (IAC IAC) met in plain data; only the commands
// go through the library, whose parse the guard follows byte for byte.
#pragma once

#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace qx {

// Telnet parse state across reads, for the input guard.
class InputGuard {
 public:
  void Filter(std::string_view line, std::string* out);
  // Filters from the start of `line` until the parse is back in plain data
  // (at least one byte, unless `line` is empty); the bytes it took.
  size_t FilterCommand(std::string_view line, std::string* out);
  // Between commands: what follows up to the next IAC is plain data.
  bool in_data() const { return state_ == State::kData; }

 private:
  enum class State : uint8_t { kData, kIac, kOption, kSbOption, kSbData, kSbIac };
  void Command(uint8_t b, std::string* out);
  State state_ = State::kData;
};

class TelnetSession {
 public:
  explicit TelnetSession(bool offer_character_mode);
  ~TelnetSession();
  TelnetSession(const TelnetSession&) = delete;
  TelnetSession& operator=(const TelnetSession&) = delete;

  // Program data to line bytes.
  void Escape(std::string_view data, std::string* line);
  // Line bytes to program data; answers go to the outbox.
  void Unwrap(std::string_view line, std::string* data);
  // Appends the waiting answers (line bytes) and empties the outbox.
  void TakeReplies(std::string* line);

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);

  telnet_t* telnet_ = nullptr;
  std::string* send_to_ = nullptr;  // where bytes for the line go now
  std::string* data_to_ = nullptr;  // where received data goes now
  std::string outbox_;
  InputGuard guard_;
  std::string guarded_;
};

}  // namespace qx
