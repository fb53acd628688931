// The host's clock: local date and time of day from the system clock (the
// hundredths from its nanoseconds), the steady count from the boot-time
// clock, and Delay by nanosleep.
#pragma once

#include "platform/clock.h"

namespace qx {

// The machine's steady milliseconds: CLOCK_BOOTTIME, so that a suspended
// host's time counts.  Whatever else on the host keeps the door's time
// (the node monitor) reads this same clock.
int64_t HostSteadyMs();

class HostClock final : public Clock {
 public:
  DateTime Now() override;
  int64_t SteadyMs() override;  // HostSteadyMs()
  void Delay(int ms) override;  // the whole time, even across signals
};

}  // namespace qx
