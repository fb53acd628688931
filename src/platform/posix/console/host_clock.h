// The host's clock: local date and time of day from the system clock (the
// hundredths from its nanoseconds) and Delay by nanosleep.
#pragma once

#include "platform/clock.h"

namespace qx {

class HostClock final : public Clock {
 public:
  DateTime Now() override;
  void Delay(int ms) override;  // the whole time, even across signals
};

}  // namespace qx
