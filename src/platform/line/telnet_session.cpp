// TelnetSession over libtelnet (see telnet_session.h).
#include "platform/line/telnet_session.h"

#include <libtelnet.h>

namespace qx {
namespace {

// What this side agrees to (us) and lets the caller do (him).
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

// libtelnet hands over the bytes it wants sent through OnEvent while telnet_negotiate runs, so
// send_to_ must point at the outbox first or the offer would be lost.
TelnetSession::TelnetSession(bool offer_character_mode) {
  telnet_ = telnet_init(kOptions, &TelnetSession::OnEvent, 0, this);
  if (telnet_ && offer_character_mode) {
    send_to_ = &outbox_;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    send_to_ = nullptr;
  }
}

TelnetSession::~TelnetSession() {
  if (telnet_) telnet_free(telnet_);
}

// telnet_send calls OnEvent before it returns, so the caller's string is needed as a target only
// during the call. The bytes 41 FF come out as 41 FF FF.
void TelnetSession::Escape(std::string_view data, std::string* line) {
  if (data.empty()) return;
  if (!telnet_) {  // no memory for the state: escape by hand
    for (char c : data) {
      line->push_back(c);
      if (static_cast<unsigned char>(c) == TELNET_IAC) line->push_back(c);
    }
    return;
  }
  send_to_ = line;
  telnet_send(telnet_, data.data(), data.size());
  send_to_ = nullptr;
}

void TelnetSession::Unwrap(std::string_view line, std::string* data) {
  if (!telnet_) {
    data->append(line);
    return;
  }
  // One telnet_recv call can yield both program data and answers to option requests, so both
  // targets are set. The answers stay in the outbox until the caller fetches them with
  // TakeReplies.
  send_to_ = &outbox_;
  data_to_ = data;
  telnet_recv(telnet_, line.data(), line.size());
  send_to_ = nullptr;
  data_to_ = nullptr;
}

void TelnetSession::TakeReplies(std::string* line) {
  line->append(outbox_);
  outbox_.clear();
}

// Static because libtelnet takes a plain function pointer; self is the this pointer given to
// telnet_init. Bytes that arrive while their target is null are dropped.
void TelnetSession::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* session = static_cast<TelnetSession*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      if (session->data_to_) session->data_to_->append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      if (session->send_to_) session->send_to_->append(event->data.buffer, event->data.size);
      break;
    default:  // commands, options, subnegotiations, warnings: nothing for the program
      break;
  }
}

}  // namespace qx
