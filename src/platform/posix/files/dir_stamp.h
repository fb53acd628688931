// What tells one state of a host directory from a later one: its identity
// and its modification and change times.  The times come from a coarse
// clock, so a change within kTimeGrain of the directory's last one may
// leave them as they were; a stamp is proof of a state only once the clock
// has moved on that far.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>

namespace qx {

struct DirStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  bool operator==(const DirStamp& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

constexpr int64_t kTimeGrain = 50'000'000;  // nanoseconds

// The directory's stamp now; false (errno set) when it cannot be had.
bool StampOf(const std::string& dir, DirStamp* out);

int64_t Nanos(const timespec& t);

// True when `s` is too close to `now` (the real-time clock) for a later
// change to show in it.
bool Racy(const DirStamp& s, const timespec& now);

}  // namespace qx
