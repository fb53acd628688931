// LinePort (see line_port.h).  Times are milliseconds of CLOCK_MONOTONIC.
#include "platform/posix/line/line_port.h"

#include <time.h>

#include <algorithm>
#include <cstdint>

namespace qx {
namespace {

// Program bytes queued beyond this are sent at once.
constexpr size_t kFlushAt = 4096;
// The longest single wait for room while draining at Close.
constexpr int64_t kCloseSliceMs = 1000;
// How long the queue may take to go out at the end after SIGTERM or SIGINT.
constexpr int64_t kTerminateDrainMs = 2000;

std::string OptionsText(const LineSpec& setup) {
  std::string text;
  if (setup.telnet) text += ", telnet";
  if (setup.utf8) text += ", utf8";
  return text;
}

}  // namespace

LinePort::LinePort(const LineSpec& setup, Signals& signals, int64_t stall_ms,
                   std::unique_ptr<Transport> transport, Use use)
    : setup_(setup),
      signals_(signals),
      stall_ms_(stall_ms),
      use_(use),
      receive_cap_(use == Use::kRelay ? kRelayBuffer : kReceiveBuffer),
      transmit_cap_(use == Use::kRelay ? kRelayBuffer : kTransmitBuffer),
      given_(std::move(transport)) {}

LinePort::~LinePort() {
  Close();
}

bool LinePort::Open(std::string* error) {
  if (open_) return true;
  if (!given_) {
    *error = "no transport";
    return false;
  }
  transport_ = std::move(given_);
  if (!transport_->Open(error)) {
    transport_.reset();
    return false;
  }
  codec_ = MakeLineCodec(setup_, /*binary=*/use_ == Use::kRelay);
  open_ = true;
  ident_ = "QUENDRIX line driver: " + transport_->Describe() + OptionsText(setup_);
  std::string offer;
  codec_->TakeReplies(&offer);
  AddLine(offer);
  Flush();
  return true;
}

void LinePort::Close() {
  if (!open_) return;
  if (signals_.HangupSeen()) Lose();
  Encode();
  // Asked to end: the caller gets a short while, not the whole stall time.
  SendAll(signals_.TerminateRequest() != 0 ? MonotonicMs() + kTerminateDrainMs : INT64_MAX);
  transport_->Close();
  transport_.reset();
  codec_.reset();
  open_ = false;
}

void LinePort::SendAll(int64_t end_ms) {
  if (!open_) return;
  Encode();
  while (!lost_ && !line_out_.empty()) {
    int64_t now = MonotonicMs();
    int64_t left = std::min(stall_ms_ - (now - waiting_since_), end_ms - now);
    if (left <= 0) return Lose();
    size_t written = 0;
    if (!transport_->Write(line_out_, static_cast<int>(std::min(left, kCloseSliceMs)), &written)) {
      return Lose();
    }
    line_out_.erase(0, written);
    if (written > 0) waiting_since_ = MonotonicMs();
  }
}

void LinePort::Queue(char program_byte) {
  if (!open_ || lost_) return;
  if (queued() >= transmit_cap_) WaitForRoom();
  if (lost_) return;
  program_out_.push_back(program_byte);
  if (program_byte == '\n' || program_out_.size() >= kFlushAt) Flush();
}

bool LinePort::room() {
  if (!open_ || lost_) return true;
  if (signals_.HangupSeen()) Lose();
  if (queued() >= transmit_cap_) Flush();
  return lost_ || queued() < transmit_cap_;
}

bool LinePort::drained() {
  if (!open_ || lost_) return true;
  if (signals_.HangupSeen()) Lose();
  Flush();
  if (lost_) return true;
  if (!line_out_.empty()) return false;
  // The queue is out; the kernel may still hold it.  A caller who takes
  // none of that for the stall time is gone too.
  size_t unsent = transport_->Unsent();
  int64_t now = MonotonicMs();
  if (unsent != unsent_) waiting_since_ = now;
  unsent_ = unsent;
  if (unsent > 0) CheckStall(now);
  return lost_ || unsent == 0;
}

// Transmit with wait: the caller takes some of the full buffer, or the
// stall rule, a hang-up or the request to end gives up on it.
void LinePort::WaitForRoom() {
  while (!lost_ && queued() >= transmit_cap_) {
    if (signals_.HangupSeen() || signals_.TerminateRequest() != 0) return Lose();
    Encode();
    int64_t now = MonotonicMs();
    int64_t left = stall_ms_ - (now - waiting_since_);
    if (left <= 0) return Lose();
    size_t written = 0;
    if (!transport_->Write(line_out_, static_cast<int>(std::min(left, kCloseSliceMs)), &written)) {
      return Lose();
    }
    line_out_.erase(0, written);
    if (written > 0) waiting_since_ = MonotonicMs();
  }
}

void LinePort::Encode() {
  if (program_out_.empty()) return;
  Encode(program_out_);
  program_out_.clear();
}

// Straight into the queue, which starts its stall clock when it was empty.
void LinePort::Encode(std::string_view program_bytes) {
  if (program_bytes.empty() || !codec_ || lost_) return;
  const bool was_empty = line_out_.empty();
  codec_->Encode(program_bytes, &line_out_);
  if (was_empty && !line_out_.empty()) waiting_since_ = MonotonicMs();
}

void LinePort::AddLine(std::string_view line_bytes) {
  if (line_bytes.empty() || lost_) return;
  if (line_out_.empty()) waiting_since_ = MonotonicMs();
  line_out_.append(line_bytes);
}

void LinePort::Flush() {
  if (!open_ || lost_) return;
  Encode();
  if (line_out_.empty()) return;
  size_t written = 0;
  if (!transport_->Write(line_out_, 0, &written)) {
    Lose();
    return;
  }
  line_out_.erase(0, written);
  int64_t now = MonotonicMs();
  if (written > 0) waiting_since_ = now;
  if (!line_out_.empty()) CheckStall(now);
}

void LinePort::CheckCarrier() {
  if (!open_ || lost_) return;
  if (signals_.HangupSeen()) return Lose();
  if (!line_out_.empty()) CheckStall(MonotonicMs());
}

void LinePort::CheckStall(int64_t now) {
  if (now - waiting_since_ >= stall_ms_) Lose();
}

void LinePort::Poll() {
  if (!open_ || lost_) return;
  if (signals_.HangupSeen()) {
    Lose();
    return;
  }
  Flush();
  if (lost_) return;
  in_.erase(0, in_pos_);
  in_pos_ = 0;
  // Full buffers: the line is left unread.  The codec never makes more
  // program bytes than line bytes, so a read of `room` fits.
  size_t room = wants_read() ? receive_cap_ - in_.size() : 0;
  if (raw_.size() < receive_cap_) raw_.resize(receive_cap_);
  size_t got = 0;
  bool alive = room == 0 || transport_->ReadAvailable(raw_.data(), room, &got);
  codec_->Decode(std::string_view(raw_.data(), got), &in_);
  std::string replies;
  codec_->TakeReplies(&replies);
  AddLine(replies);
  if (!alive || !transport_->CarrierDetect()) {
    Lose();
    return;
  }
  if (!replies.empty()) Flush();
}

size_t LinePort::transmit_room() const {
  if (!open_ || lost_) return 0;
  return queued() < transmit_cap_ ? transmit_cap_ - queued() : 0;
}

void LinePort::Send(std::string_view program_bytes) {
  if (!open_ || lost_) return;
  Encode();
  Encode(program_bytes);
  Flush();
}

std::string_view LinePort::received() const {
  return std::string_view(in_).substr(in_pos_);
}

void LinePort::Consume(size_t n) {
  in_pos_ += std::min(n, pending_in());
}

bool LinePort::wants_read() const {
  return open_ && !lost_ && pending_in() < receive_cap_ && line_out_.size() < transmit_cap_;
}

uint8_t LinePort::Pop() {
  if (!data_waiting()) return 0;
  return static_cast<uint8_t>(in_[in_pos_++]);
}

bool LinePort::wants_write() const {
  return open_ && !lost_ && !(line_out_.empty() && program_out_.empty());
}

int LinePort::in_fd() const {
  return open_ && !lost_ ? transport_->in_fd() : -1;
}

int LinePort::out_fd() const {
  return open_ && !lost_ ? transport_->out_fd() : -1;
}

void LinePort::Lose() {
  lost_ = true;
  program_out_.clear();
  line_out_.clear();
}

}  // namespace qx
