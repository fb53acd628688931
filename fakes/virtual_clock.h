// The tests' clock: it starts at a given local date and time and moves only
// when the program sleeps (Delay) or idles (VirtualInputWait), or when a test
// advances it.  Times are milliseconds since the start; dates roll over at
// midnight into the next day, month and year by the calendar.  ShiftWallAt
// moves the local time shown, from a given moment on, without moving the
// steady count, as a daylight-saving change or a sysop setting the clock
// does.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/input_wait.h"

namespace qx {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(DateTime start) : start_(start) {}

  DateTime Now() override;
  int64_t SteadyMs() override { return elapsed_ms_; }
  void Delay(int ms) override { Advance(ms); }
  void ShiftWallAt(int64_t at_ms, int64_t shift_ms) {
    shift_at_ms_ = at_ms;
    shift_ms_ = shift_ms;
  }

  void Advance(int64_t ms) {
    if (ms > 0) elapsed_ms_ += ms;
  }
  int64_t elapsed_ms() const { return elapsed_ms_; }

 private:
  DateTime start_;
  int64_t elapsed_ms_ = 0;
  int64_t shift_at_ms_ = 0;
  int64_t shift_ms_ = 0;
};

class VirtualInputWait final : public InputWait {
 public:
  explicit VirtualInputWait(VirtualClock& clock) : clock_(clock) {}
  void WaitForInput(int timeout_ms) override { clock_.Advance(timeout_ms); }

 private:
  VirtualClock& clock_;
};

}  // namespace qx
