// HostClock: clock_gettime(CLOCK_REALTIME) + localtime_r, and nanosleep
// resumed with the remaining time after EINTR.
#include "platform/posix/console/host_clock.h"

#include <errno.h>
#include <time.h>

namespace qx {

DateTime HostClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  DateTime t;
  // tm counts years from 1900 and months from 0.
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second reads as :59
  // Truncates to 0..99: 999,999,999 ns gives 99.
  t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return t;
}

int64_t HostSteadyMs() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  // The nanoseconds are cut to whole milliseconds: 2 s and 345,678,901 ns give 2345.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t HostClock::SteadyMs() {
  return HostSteadyMs();
}

void HostClock::Delay(int ms) {
  if (ms <= 0) return;
  // nanosleep rejects a tv_nsec of a full second or more, hence the split: 1500 ms becomes 1 s and
  // 500,000,000 ns.
  timespec want{ms / 1000, (ms % 1000) * 1000000L};
  timespec rest{};
  while (nanosleep(&want, &rest) != 0 && errno == EINTR) want = rest;
}

}  // namespace qx
