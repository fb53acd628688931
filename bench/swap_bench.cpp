// Swap benchmark: what the swapping launcher saves and what it costs, on the
// host's own services (Arena, MemfdEms, HostDos, HostChildRunner) in the
// test machine.  For the
// program's arena (1 MiB) and a larger one (64 MiB), through EMS and through
// the swap file, it fills the arena, runs a child with the image swapped
// out, and prints:
//   - the program's own resident memory (VmRSS less RssShmem, KiB: the EMS
//     pages are shared memory the manager keeps mapped, and count apart)
//     before the swap, while the child runs (the child reads its parent's
//     /proc/<ppid>/status) and after;
//   - the time the image takes out (copy-out and cut) and back (grow and
//     copy-in), in milliseconds, the median of several runs;
//   - the ratios file/EMS of those times, and the resident memory during the
//     child as a fraction of before;
//   - each route's time out and back against its peer measured in the same
//     run: a plain memory copy of the image out to a buffer and back
//     (goal for 64 MiB: at most 3x).
// The swap file stays in the page cache here; a cold disk is slower.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/test_machine.h"
#include "platform/posix/host/host_machine.h"
#include "platform/posix/memory/memfd_ems.h"
#include "platform/posix/process/host_child_runner.h"
#include "swap/swap.h"

namespace qx {
namespace {

constexpr int kRepeats = 5;
using Clock = std::chrono::steady_clock;

// The host runner, with the moments the child started and ended.
class TimedChild final : public ChildRunner {
 public:
  explicit TimedChild(ChildRunner& inner) : in_(inner) {}
  uint16_t Exec(const ShortString& path, const ShortString& tail) override {
    begin = Clock::now();
    uint16_t r = in_.Exec(path, tail);
    end = Clock::now();
    return r;
  }
  uint8_t LastExitCode() override { return in_.LastExitCode(); }
  Clock::time_point begin, end;

 private:
  ChildRunner& in_;
};

long RssKb(const std::string& status_path) {
  std::ifstream f(status_path);
  std::string line;
  long rss = -1, shared = 0;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
    if (line.rfind("RssShmem:", 0) == 0) shared = std::atol(line.c_str() + 9);
  }
  return rss < 0 ? -1 : rss - shared;
}

// The test machine with the host's child runner, memfd EMS and an arena of
// the size measured, working in `dir`.
struct Rig {
  Rig(const std::string& dir, size_t arena_bytes)
      : tm(DateTime{}, arena_bytes),
        memory(tm.memory),
        runner(tm.dos, tm.signals, local_line),
        child(runner),
        ems(static_cast<uint32_t>(arena_bytes / 1024 + 64)),
        m{tm.dos, tm.console, tm.keys, tm.clock, tm.wait, tm.caller,
          child,  ems,        memory,  tm.chain, env,     tm.signals},
        s(*new (memory.Allocate(sizeof(SwapState), alignof(SwapState))) SwapState()),
        l{m, s} {
    tm.dos.set_current_dir(dir);
    memory.Allocate(memory.capacity() - memory.used(), 1);
    for (size_t i = sizeof(SwapState); i < memory.capacity(); ++i) {
      memory.base()[i] = static_cast<uint8_t>(i * 131 + 7);
    }
  }
  bool Intact() {
    for (size_t i = sizeof(SwapState); i < memory.capacity(); ++i) {
      if (memory.base()[i] != static_cast<uint8_t>(i * 131 + 7)) return false;
    }
    return true;
  }

  TestMachine tm;
  Arena& memory;
  CallerLine local_line;  // a local session: the child inherits the fds as they are
  HostChildRunner runner;
  TimedChild child;
  MemfdEms ems;
  HostEnvironment env;
  Machine m;
  SwapState& s;
  SwapLauncher l;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  long rss_before = 0, rss_during = 0, rss_after = 0;
  double out_ms = 0, back_ms = 0;
  bool ok = false;
};

Figures Measure(const std::string& dir, size_t arena_bytes, bool ems) {
  Rig r(dir, arena_bytes);
  r.s.EmsAllowed = ems;
  Figures f;
  std::string probe = dir + "/probe.sh", out = dir + "/rss.txt";
  std::ofstream(probe) << "#!/bin/sh\ngrep -E 'VmRSS|RssShmem' /proc/$PPID/status > " << out
                       << "\n";
  ::chmod(probe.c_str(), 0755);
  if (!PrepareSwap(r.l, r.memory.base() + r.memory.used(), "QUENDRIX.$$$") ||
      r.s.EmsActive != ems) {
    return f;
  }
  std::vector<double> outs, backs;
  f.rss_before = RssKb("/proc/self/status");
  f.ok = true;
  for (int i = 0; i < kRepeats; ++i) {
    auto t0 = Clock::now();
    uint16_t e = SwapExec(r.l, ShortString(probe), "");
    auto t1 = Clock::now();
    f.ok = f.ok && e == 0 && r.Intact();
    outs.push_back(Ms(r.child.begin - t0));
    backs.push_back(Ms(t1 - r.child.end));
  }
  f.rss_during = RssKb(out);
  f.rss_after = RssKb("/proc/self/status");
  f.out_ms = Median(outs);
  f.back_ms = Median(backs);
  ReleaseSwap(r.l);
  return f;
}

// The peer: the image copied out to a buffer whose pages exist and back.
double MemoryCopyMs(size_t bytes) {
  std::vector<uint8_t> image(bytes, 1), saved(bytes, 2);
  std::vector<double> runs;
  for (int i = 0; i < kRepeats; ++i) {
    auto t0 = Clock::now();
    std::memcpy(saved.data(), image.data(), bytes);
    std::memcpy(image.data(), saved.data(), bytes);
    auto t1 = Clock::now();
    if (image[bytes / 2] != saved[bytes / 2]) return -1;
    runs.push_back(Ms(t1 - t0));
  }
  return Median(runs);
}

int Main() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qx-swap-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  std::printf("%-7s %-5s %10s %10s %10s %9s %9s %s\n", "arena", "route", "rss_before", "rss_child",
              "rss_after", "out_ms", "back_ms", "image");
  int status = 0;
  for (size_t mib : {1, 64}) {
    Figures by_route[2];
    for (bool ems : {true, false}) {
      Figures f = Measure(tmpl, mib << 20, ems);
      by_route[ems ? 0 : 1] = f;
      std::printf("%4zuMiB %-5s %10ld %10ld %10ld %9.2f %9.2f %s\n", mib, ems ? "ems" : "file",
                  f.rss_before, f.rss_during, f.rss_after, f.out_ms, f.back_ms,
                  f.ok ? "intact" : "FAILED");
      if (!f.ok) status = 1;
    }
    const Figures &e = by_route[0], &d = by_route[1];
    std::printf(
        "%4zuMiB ratios: file/ems out %.2f back %.2f; rss while the child runs / before: "
        "ems %.2f file %.2f\n",
        mib, d.out_ms / e.out_ms, d.back_ms / e.back_ms,
        static_cast<double>(e.rss_during) / e.rss_before,
        static_cast<double>(d.rss_during) / d.rss_before);
    const double copy_ms = MemoryCopyMs(mib << 20);
    std::printf(
        "%4zuMiB memory copy out and back %.2f ms; swap out and back / memory copy: ems %.2fx "
        "file %.2fx%s\n",
        mib, copy_ms, (e.out_ms + e.back_ms) / copy_ms, (d.out_ms + d.back_ms) / copy_ms,
        mib == 64 ? " (goal <= 3x)" : "");
  }
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return status;
}

}  // namespace
}  // namespace qx

int main() {
  return qx::Main();
}
