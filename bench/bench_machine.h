// The benchmarks' machine and the timing helpers they share.  The machine
// is the test machine (the host's real files, every other service in memory)
// working in the benchmark's own directory.  Nothing here sleeps or waits, so
// what a benchmark measures is the file work alone.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fakes/test_machine.h"

namespace qx::bench {

struct BenchMachine : TestMachine {
  explicit BenchMachine(const std::string& dir) { dos.set_current_dir(dir); }
};

inline double Millis(const std::function<void()>& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace qx::bench
