// The host's clock: local date and time of day from the system clock (the
// hundredths from its nanoseconds), the steady count from the boot-time
// clock, and Delay by nanosleep.
#pragma once

#include "platform/clock.h"

namespace qx {

class HostClock final : public Clock {
 public:
  DateTime Now() override;
  int64_t SteadyMs() override;  // CLOCK_BOOTTIME: a suspended host's time counts
  void Delay(int ms) override;  // the whole time, even across signals
};

}  // namespace qx
