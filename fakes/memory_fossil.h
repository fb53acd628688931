// MemoryFossil: the caller's line in memory, for tests.  The caller's bytes
// are queued with the virtual time (ms, from now_ms) at which they arrive;
// everything the program transmits is kept in received().  Every port number
// is served by the same line.  calls() logs the FOSSIL function number of
// every call (01h Transmit, 02h Receive, 03h Status, 04h Init, 05h Deinit,
// 1Bh DriverIdent), in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fossil.h"

namespace qx {

class MemoryFossil final : public Fossil {
 public:
  // now_ms gives the current virtual time; without it the time stays 0.
  explicit MemoryFossil(std::function<int64_t()> now_ms = {});

  // The caller types: due at once.
  void Send(std::string_view bytes);
  // The caller's bytes arrive when now_ms() >= ms.
  void SendAt(int64_t ms, std::string_view bytes);
  void DropCarrier();
  void DropCarrierAt(int64_t ms);
  // No driver answers Init (it gives 0 instead of 0x1954); the line works on.
  void RemoveDriver() { driver_present_ = false; }
  // The identification text DriverIdent answers ("QUENDRIX memory line").
  void set_ident(std::string ident) { ident_ = std::move(ident); }

  // A slow caller: from now on the transmitted bytes are taken at
  // bytes_per_second of virtual time, through a transmit buffer of `buffer`
  // bytes (TransmitRoom, TransmitEmpty).  0: taken at once.
  void set_caller_rate(int bytes_per_second, size_t buffer = 4096);
  // Transmitted bytes the caller has not taken yet.
  size_t untaken() const;

  const std::string& received() const { return received_; }
  const std::vector<uint8_t>& calls() const { return calls_; }
  bool carrier() const;
  // Bytes sent by the caller and not yet received by the program (due or not).
  size_t pending() const { return incoming_.size() - next_; }

  void Transmit(uint16_t port, uint8_t ch) override;
  uint8_t Receive(uint16_t port) override;
  uint16_t Status(uint16_t port) override;
  uint16_t Init(uint16_t port) override;
  void Deinit(uint16_t port) override;
  const char* DriverIdent(uint16_t port) override;
  void Drain() override {}
  bool TransmitRoom(uint16_t port) override;
  bool TransmitEmpty(uint16_t port) override;

 private:
  struct Incoming {
    int64_t at;
    uint8_t ch;
  };
  int64_t Now() const { return now_ms_ ? now_ms_() : 0; }
  bool DataDue() const;

  std::function<int64_t()> now_ms_;
  std::vector<Incoming> incoming_;  // ordered by arrival time, stable
  size_t next_ = 0;                 // first not yet received
  bool dropped_ = false;
  bool drop_scheduled_ = false;
  int64_t drop_at_ = 0;
  bool driver_present_ = true;
  std::string ident_ = "QUENDRIX memory line";
  std::string received_;
  std::vector<uint8_t> calls_;
  int rate_ = 0;
  size_t buffer_ = 0;
  int64_t busy_until_us_ = 0;  // when the caller will have taken every byte
};

}  // namespace qx
