// MemoryFossil: the in-memory caller's line (see memory_fossil.h).
#include "fakes/memory_fossil.h"

#include <algorithm>
#include <limits>

namespace qx {

MemoryFossil::MemoryFossil(std::function<int64_t()> now_ms) : now_ms_(std::move(now_ms)) {}

void MemoryFossil::Send(std::string_view bytes) {
  // The lowest possible time sorts these bytes ahead of all bytes queued with a later time, yet
  // behind those of earlier Send calls.
  SendAt(std::numeric_limits<int64_t>::min(), bytes);
}

void MemoryFossil::SendAt(int64_t ms, std::string_view bytes) {
  // Keep the queue ordered by arrival; bytes of equal time stay in send order.
  auto pos = std::upper_bound(incoming_.begin() + next_, incoming_.end(), ms,
                              [](int64_t at, const Incoming& in) { return at < in.at; });
  std::vector<Incoming> add;
  for (char c : bytes) add.push_back({ms, static_cast<uint8_t>(c)});
  incoming_.insert(pos, add.begin(), add.end());
}

void MemoryFossil::DropCarrier() {
  dropped_ = true;
}

void MemoryFossil::DropCarrierAt(int64_t ms) {
  // Of several scheduled drops the earliest wins: 500 after 300 leaves 300.
  if (!drop_scheduled_ || ms < drop_at_) drop_at_ = ms;
  drop_scheduled_ = true;
}

bool MemoryFossil::carrier() const {
  return !dropped_ && !(drop_scheduled_ && Now() >= drop_at_);
}

bool MemoryFossil::DataDue() const {
  return next_ < incoming_.size() && Now() >= incoming_[next_].at;
}

void MemoryFossil::set_caller_rate(int bytes_per_second, size_t buffer) {
  rate_ = bytes_per_second > 0 ? bytes_per_second : 0;
  buffer_ = buffer;
  // Any backlog from an earlier rate is forgotten; the line counts as idle from now.
  busy_until_us_ = Now() * 1000;
}

size_t MemoryFossil::untaken() const {
  if (rate_ == 0 || !carrier()) return 0;
  int64_t left_us = busy_until_us_ - Now() * 1000;
  if (left_us <= 0) return 0;
  // Rounds up, so a byte partly taken still counts: at 1000 bytes per second, 1500 us left gives
  // 2499999 / 1000000 = 2.
  return static_cast<size_t>((left_us * rate_ + 999999) / 1000000);
}

bool MemoryFossil::TransmitRoom(uint16_t) {
  return untaken() < buffer_ || rate_ == 0;
}

bool MemoryFossil::TransmitEmpty(uint16_t) {
  return untaken() == 0;
}

void MemoryFossil::Transmit(uint16_t, uint8_t ch) {
  calls_.push_back(0x01);
  received_.push_back(static_cast<char>(ch));
  if (rate_ > 0) {
    int64_t now_us = Now() * 1000;
    // A busy line adds the byte after its backlog, an idle one starts from the present, so idle
    // time is not saved up. At 1000 bytes per second a byte takes 1000 us.
    busy_until_us_ = std::max(busy_until_us_, now_us) + 1000000 / rate_;
  }
}

uint8_t MemoryFossil::Receive(uint16_t) {
  calls_.push_back(0x02);
  if (!DataDue()) return 0;
  uint8_t ch = incoming_[next_++].ch;
  // Once the last byte is read the queue is emptied; next_ must go back to 0 with it, as SendAt
  // starts its search there.
  if (next_ == incoming_.size()) {
    incoming_.clear();
    next_ = 0;
  }
  return ch;
}

uint16_t MemoryFossil::Status(uint16_t) {
  calls_.push_back(0x03);
  if (!carrier()) dropped_ = true;  // once lost, it stays lost
  uint16_t status = 0;
  // Bytes already due are still reported after the carrier is lost.
  if (DataDue()) status |= kFossilDataWaiting;
  if (carrier()) status |= kFossilCarrier;
  return status;
}

uint16_t MemoryFossil::Init(uint16_t) {
  calls_.push_back(0x04);
  return driver_present_ ? kFossilSignature : 0;
}

void MemoryFossil::Deinit(uint16_t) {
  calls_.push_back(0x05);
}

const char* MemoryFossil::DriverIdent(uint16_t) {
  calls_.push_back(0x1B);
  return ident_.c_str();
}

}  // namespace qx
