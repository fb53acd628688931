// The tests' clock: it starts at a given local date and time and moves only
// when the program sleeps (Delay) or idles (VirtualInputWait), or when a test
// advances it.  Times are milliseconds since the start; dates roll over at
// midnight into the next day, month and year by the calendar (no time zone,
// no daylight saving).
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/input_wait.h"

namespace qx {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(DateTime start) : start_(start) {}

  DateTime Now() override;
  void Delay(int ms) override { Advance(ms); }

  void Advance(int64_t ms) {
    if (ms > 0) elapsed_ms_ += ms;
  }
  int64_t elapsed_ms() const { return elapsed_ms_; }

 private:
  DateTime start_;
  int64_t elapsed_ms_ = 0;
};

class VirtualInputWait final : public InputWait {
 public:
  explicit VirtualInputWait(VirtualClock& clock) : clock_(clock) {}
  void WaitForInput(int timeout_ms) override { clock_.Advance(timeout_ms); }

 private:
  VirtualClock& clock_;
};

}  // namespace qx
