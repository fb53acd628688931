// TelnetSession over libtelnet (see telnet_session.h).
#include "platform/posix/line/telnet_session.h"

#include <libtelnet.h>

#include <cstring>

namespace qx {
namespace {

constexpr std::string_view kEscapedIac = "\xFF\xFF";

// The length of the stretch before the first IAC (all of it when none).
size_t PlainRun(std::string_view bytes) {
  const void* iac = std::memchr(bytes.data(), TELNET_IAC, bytes.size());
  return iac ? static_cast<size_t>(static_cast<const char*>(iac) - bytes.data()) : bytes.size();
}

// What this side agrees to (us) and lets the caller do (him).
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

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

// Data carries no commands: each IAC is doubled, as the library would.
void TelnetSession::Escape(std::string_view data, std::string* line) {
  while (!data.empty()) {
    const size_t run = PlainRun(data);
    line->append(data.data(), run);
    data.remove_prefix(run);
    if (data.empty()) break;
    line->append(kEscapedIac);
    data.remove_prefix(1);
  }
}

void TelnetSession::Unwrap(std::string_view line, std::string* data) {
  if (!telnet_) {
    data->append(line);
    return;
  }
  send_to_ = &outbox_;
  data_to_ = data;
  while (!line.empty()) {
    if (guard_.in_data()) {
      // The library in its data state hands plain bytes on as they are,
      // and an escaped IAC as one IAC, back in its data state.
      const size_t run = PlainRun(line);
      data->append(line.data(), run);
      line.remove_prefix(run);
      if (line.starts_with(kEscapedIac)) {
        data->push_back(static_cast<char>(TELNET_IAC));
        line.remove_prefix(kEscapedIac.size());
        continue;
      }
      if (line.empty()) break;
    }
    guarded_.clear();
    line.remove_prefix(guard_.FilterCommand(line, &guarded_));
    telnet_recv(telnet_, guarded_.data(), guarded_.size());
  }
  send_to_ = nullptr;
  data_to_ = nullptr;
}

void TelnetSession::TakeReplies(std::string* line) {
  line->append(outbox_);
  outbox_.clear();
}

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

namespace {
constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
constexpr uint8_t kCompress = 85, kCompress2 = 86;
}  // namespace

// The byte after IAC (outside a subnegotiation), already known not to be IAC.
void InputGuard::Command(uint8_t b, std::string* out) {
  out->push_back(static_cast<char>(b));
  if (b >= kWill && b <= kDont) {
    state_ = State::kOption;
  } else if (b == kSb) {
    state_ = State::kSbOption;
  } else {
    state_ = State::kData;
  }
}

size_t InputGuard::FilterCommand(std::string_view line, std::string* out) {
  size_t used = 0;
  while (used < line.size()) {
    Filter(line.substr(used, 1), out);
    ++used;
    if (state_ == State::kData) break;
  }
  return used;
}

void InputGuard::Filter(std::string_view line, std::string* out) {
  for (char c : line) {
    auto b = static_cast<uint8_t>(c);
    switch (state_) {
      case State::kData:
        out->push_back(c);
        if (b == kIac) state_ = State::kIac;
        break;
      case State::kIac:
        if (b == kIac) {
          out->push_back(c);
          state_ = State::kData;
        } else {
          Command(b, out);
        }
        break;
      case State::kOption:
        out->push_back(c);
        state_ = State::kData;
        break;
      case State::kSbOption:
        // Whatever byte comes here is the option (libtelnet reads it so).
        out->push_back(b == kCompress || b == kCompress2 ? '\0' : c);
        state_ = State::kSbData;
        break;
      case State::kSbData:
        out->push_back(c);
        if (b == kIac) state_ = State::kSbIac;
        break;
      case State::kSbIac:
        if (b == kSe || b == kIac) {
          out->push_back(c);
          state_ = b == kSe ? State::kData : State::kSbData;
        } else {
          // A command inside a subnegotiation: close the subnegotiation
          // first (IAC SE; the IAC is already out), then the command.
          out->push_back(static_cast<char>(kSe));
          out->push_back(static_cast<char>(kIac));
          Command(b, out);
        }
        break;
    }
  }
}

}  // namespace qx
