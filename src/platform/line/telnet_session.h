// TelnetSession: one telnet connection's protocol state (libtelnet).  Data
// going out has IAC (0xFF) doubled; data coming in has the commands and
// subnegotiations taken out, also when they are split across reads.  The
// session answers the caller's option requests: it will echo, suppress
// go-ahead and send binary, and lets the caller suppress go-ahead and send
// binary; everything else is refused.  Its answers (and, when asked, its
// own offer of character mode: WILL ECHO, WILL SUPPRESS-GO-AHEAD) wait in an
// outbox, as line bytes, until TakeReplies.
#pragma once

#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace qx {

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
};

}  // namespace qx
