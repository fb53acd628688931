// Door key-wait benchmark: runs the built door on a sample BBS made by mkbbs
// with the caller on a socket pair, the way a Linux BBS host runs it, and
// the local transfer stand-in as HSLINK.EXE (it "receives" the sample
// uploads), then measures
//   1. a key wait of N seconds (default 30) at the "Press any key for upload
//      stats" prompt: the door's CPU time divided by the wall time (goal:
//      at most 0.01) and its wakeups per second (context switches of all
//      its threads; the wait sleeps until a byte or the next whole second,
//      so about 1 is right);
//   2. a whole upload dialogue under strace: the bytes written to the
//      caller's line divided by the write calls that carried them.
// CPU time is the scheduler's (/proc/PID/schedstat, nanoseconds), wall time
// the monotonic clock.  Usage: door_wait_bench [seconds].  Needs mkbbs,
// hslink_local and quendrix in the same build tree, and strace.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "door_session.h"

namespace {

using namespace qx::bench;

// The rest of the dialogue from the stats prompt on, then the door's end:
// its exit code.
int Finish(DoorSession& s) {
  const bool ok = AnswerDialogue(*s.caller);
  const int code = WaitDoor(s);
  if (!ok)
    std::fprintf(stderr, "the dialogue went wrong; the door sent:\n%s\n", s.caller->got().c_str());
  return code;
}

struct WriteCount {
  long calls = 0;
  long long bytes = 0;
  long single_bytes = 0;  // calls that carried one byte (mostly echoes of typed keys)
};

// Write calls on fd 1 (the caller's line) in an strace -f log, and the bytes
// they wrote (their results).
WriteCount CountCallerWrites(const fs::path& trace) {
  std::ifstream t(trace);
  std::regex to_caller(R"(^(\d+ +)?(write|writev|sendto|sendmsg|pwrite64)\(1,.*\) += (\d+))");
  WriteCount c;
  std::smatch m;
  for (std::string line; std::getline(t, line);) {
    if (std::regex_search(line, m, to_caller)) {
      ++c.calls;
      long long n = std::stoll(m[3]);
      c.bytes += n;
      c.single_bytes += n == 1;
    }
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  std::string tmpl = (fs::temp_directory_path() / "qx-door-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 2;
  const fs::path dir = tmpl, bbs = dir / "bbs", work = dir / "work";
  fs::create_directories(work);

  // 1. The idle wait.
  if (!MakeBbs(bbs)) {
    std::fprintf(stderr, "mkbbs failed\n");
    return 2;
  }
  DoorSession idle = StartDoor(bbs, work);
  if (!idle.caller->WaitFor("Press any key for upload stats : ", 60000)) {
    std::fprintf(stderr, "the door never reached its key wait; it sent:\n%s\n",
                 idle.caller->got().c_str());
    kill(idle.pid, SIGKILL);
    waitpid(idle.pid, nullptr, 0);
    return 2;
  }
  ProcStats before = ReadStats(idle.pid);
  auto t0 = SteadyClock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  ProcStats after = ReadStats(idle.pid);
  double wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  int idle_code = Finish(idle);

  // 2. The bytes per write call over a whole dialogue, counted by strace.
  MakeBbs(bbs);
  fs::path trace = dir / "strace.log";
  DoorSession traced =
      StartDoor(bbs, work,
                {"strace", "-f", "-qq", "-e", "trace=write,writev,sendto,sendmsg,pwrite64", "-e",
                 "signal=none", "-s", "0", "-o", trace.string()});
  bool reached = traced.caller->WaitFor("Press any key for upload stats : ", 60000);
  int traced_code = reached ? Finish(traced) : -1;
  WriteCount writes = CountCallerWrites(trace);
  size_t got = traced.caller->got().size();

  double cpu = after.cpu_seconds - before.cpu_seconds;
  std::printf("key wait: %.1f s wall, %.4f s CPU\n", wall, cpu);
  std::printf("CPU / wall ratio: %.5f (goal <= 0.01)\n", cpu / wall);
  std::printf("wakeups per second: %.2f\n", (after.switches - before.switches) / wall);
  std::printf("caller bytes: %lld written in %ld write calls (%zu received): %.1f bytes per call\n",
              writes.bytes, writes.calls, got,
              writes.calls ? double(writes.bytes) / writes.calls : 0.0);
  std::printf("write calls of one byte: %ld\n", writes.single_bytes);
  if (idle_code != 0 || traced_code != 0) {
    std::fprintf(stderr, "the door's exit codes: %d and %d (0 expected)\n", idle_code, traced_code);
  }
  if (std::getenv("QX_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return idle_code == 0 && traced_code == 0 ? 0 : 1;
}
