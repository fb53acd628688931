// A machine for the benchmarks: the host's real files (HostDos) with every
// other service in memory, and the timing helpers they share.  Nothing here
// sleeps or waits, so what a benchmark measures is the file work alone.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fakes/heap_ems.h"
#include "fakes/memory_fossil.h"
#include "fakes/scripted_keyboard.h"
#include "fakes/virtual_clock.h"
#include "platform/posix/console/screen_console.h"
#include "platform/posix/files/host_dos.h"
#include "platform/posix/host/host_machine.h"
#include "platform/posix/memory/arena.h"

namespace qx::bench {

// Services the file work never calls.
class NoChild final : public ChildRunner {
 public:
  uint16_t Exec(const ShortString&, const ShortString&) override { return kDosFileNotFound; }
  uint8_t LastExitCode() override { return 0; }
};
class NoSignals final : public Signals {
 public:
  bool HangupSeen() override { return false; }
  int TerminateRequest() override { return 0; }
};

struct BenchMachine {
  explicit BenchMachine(const std::string& dir)
      : dos(std::array<std::string, 26>{}),
        clock(DateTime{}),
        wait(clock),
        ems(0),
        memory(1 << 20) {
    dos.set_current_dir(dir);
  }
  Machine machine() {
    return Machine{dos,   console, keys,   clock, wait, caller,
                   child, ems,     memory, chain, env,  signals};
  }
  HostDos dos;
  ScreenConsole console;
  ScriptedKeyboard keys;
  VirtualClock clock;
  VirtualInputWait wait;
  MemoryFossil caller;
  NoChild child;
  HeapEms ems;
  Arena memory;
  ExitChain chain;
  HostEnvironment env;
  NoSignals signals;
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
