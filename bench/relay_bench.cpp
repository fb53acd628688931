// Relay benchmark: a ZMODEM upload (lrzsz's sz to rz) of a 256 MiB file
// (or argv[1] MiB), everything pinned to one CPU, three ways measured in
// one run:
//   - straight from sz to rz;
//   - sz through the stand-in client to rz, the client passing the bytes
//     as they are: what the harness itself costs, without the relay;
//   - sz through the stand-in client and the door's telnet relay to rz:
//     the client doubles 0xFF on the way in and undoes it on the way out.
// The stand-in is a pair of threads on the same CPU at idle priority, so
// its work counts against both of its runs (its CPU time is printed).  The
// relayed wait is the door's own (WaitForChild with the relay, the child's
// end through its pidfd).  Prints the throughputs as fractions of the
// direct one (goal for the relayed run >= 0.95x), the relayed one also as
// a fraction of the client's run, and the CPU time per MiB of rz, the
// client and the relay (goal: the relay's below rz's).  Times are medians
// of several runs.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_machine.h"
#include "platform/posix/line/line_codec.h"
#include "platform/posix/process/child_wait.h"
#include "platform/posix/process/line_relay.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using bench::Median;
constexpr int kRepeats = 5;

std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

void PinThread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// The stand-in client stands for work on the caller's machine: it takes
// only the CPU time that sz, rz and the relay leave (SCHED_IDLE), and so
// never preempts them.
void IdleThread() {
  sched_param p{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &p);
}

void UnpinThread(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Starts `args` on `cpu` in `dir` with `fd` as its standard input and output.
pid_t Start(const std::vector<std::string>& args, int fd, int cpu, const std::string& dir) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
  dup2(fd, 0);
  dup2(fd, 1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  if (chdir(dir.c_str()) != 0) _exit(127);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

double CpuMs(const struct rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ThreadCpuMs() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Run {
  double wall_ms = 0, rz_cpu_ms = 0, relay_cpu_ms = 0, client_cpu_ms = 0;
  bool ok = false;
};

// The caller's telnet client stand-in: 0xFF doubled towards the door, IAC
// IAC undone towards sz (the relay sends no commands of its own here); one
// thread each way, with blocking reads and writes.  Each thread's CPU time
// is added to `cpu_ms`.
class TelnetClient {
 public:
  // `telnet` false: bytes pass as they are (a client of a raw connection).
  TelnetClient(int sz_side, int door_side, bool telnet)
      : sz_(sz_side), door_(door_side), telnet_(telnet) {}
  void Up(int cpu) {
    PinThread(cpu);
    IdleThread();
    std::vector<char> buf(65536);
    std::string out;
    for (ssize_t n; (n = read(sz_, buf.data(), buf.size())) > 0;) {
      if (!telnet_) {
        if (!WriteAll(door_, std::string_view(buf.data(), n))) break;
        continue;
      }
      out.clear();
      for (const char *at = buf.data(), *end = at + n; at < end;) {
        const char* iac = static_cast<const char*>(std::memchr(at, 0xFF, end - at));
        const char* stop = iac ? iac + 1 : end;
        out.append(at, stop);
        if (iac) out += '\xFF';
        at = stop;
      }
      if (!WriteAll(door_, out)) break;
    }
    cpu_ms += ThreadCpuMs();
  }
  void Down(int cpu) {
    PinThread(cpu);
    IdleThread();
    std::vector<char> buf(65536);
    std::string out;
    bool after_iac = false;
    for (ssize_t n; (n = read(door_, buf.data(), buf.size())) > 0;) {
      if (!telnet_) {
        if (!WriteAll(sz_, std::string_view(buf.data(), n))) break;
        continue;
      }
      out.clear();
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\xFF' && !after_iac) {
          after_iac = true;
          continue;
        }
        after_iac = false;
        out += buf[i];
      }
      if (!WriteAll(sz_, out)) break;
    }
    cpu_ms += ThreadCpuMs();
  }
  std::atomic<double> cpu_ms{0};

 private:
  static bool WriteAll(int fd, std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
      ssize_t w = write(fd, bytes.data() + at, bytes.size() - at);
      if (w <= 0) return false;
      at += static_cast<size_t>(w);
    }
    return true;
  }
  int sz_, door_;
  bool telnet_;
};

bool BothSucceeded(int st_rz, int st_sz) {
  return WIFEXITED(st_rz) && WEXITSTATUS(st_rz) == 0 && WIFEXITED(st_sz) && WEXITSTATUS(st_sz) == 0;
}

// The stand-in client's two directions, each on its own thread pinned to `cpu`.
struct ClientThreads {
  ClientThreads(TelnetClient& client, int cpu)
      : up([&client, cpu] { client.Up(cpu); }), down([&client, cpu] { client.Down(cpu); }) {}
  void Join() {
    up.join();
    down.join();
  }
  std::thread up, down;
};

Run Direct(const std::string& file, const std::string& out_dir, int cpu) {
  int s[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s);
  Run r;
  double t0 = NowMs();
  pid_t sz = Start({"sz", "-q", file}, s[0], cpu, out_dir);
  pid_t rz = Start({"rz", "-q", "-y"}, s[1], cpu, out_dir);
  close(s[0]);
  close(s[1]);
  int st_rz = 0, st_sz = 0;
  struct rusage u {};
  wait4(rz, &st_rz, 0, &u);
  waitpid(sz, &st_sz, 0);
  r.wall_ms = NowMs() - t0;
  r.rz_cpu_ms = CpuMs(u);
  r.ok = BothSucceeded(st_rz, st_sz);
  return r;
}

// The stand-in client's own cost: sz through it straight to rz, the client
// passing the bytes as they are (no relay, so no telnet), all on `cpu`.
Run ThroughClient(const std::string& file, const std::string& out_dir, int cpu,
                  const std::vector<int>& cpus) {
  int caller[2], line[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller);  // sz <-> client
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line);    // client <-> rz
  TelnetClient client(caller[1], line[0], /*telnet=*/false);
  Run r;
  PinThread(cpu);
  double t0 = NowMs();
  ClientThreads threads(client, cpu);
  pid_t sz = Start({"sz", "-q", file}, caller[0], cpu, out_dir);
  pid_t rz = Start({"rz", "-q", "-y"}, line[1], cpu, out_dir);
  close(caller[0]);
  close(line[1]);
  int st_rz = 0, st_sz = 0;
  struct rusage u {};
  wait4(rz, &st_rz, 0, &u);
  waitpid(sz, &st_sz, 0);
  r.wall_ms = NowMs() - t0;
  threads.Join();
  close(caller[1]);
  close(line[0]);
  UnpinThread(cpus);
  r.rz_cpu_ms = CpuMs(u);
  r.client_cpu_ms = client.cpu_ms;
  r.ok = BothSucceeded(st_rz, st_sz);
  return r;
}

Run Relayed(const std::string& file, const std::string& out_dir, int cpu,
            const std::vector<int>& cpus) {
  int caller[2], line[2], child[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller);  // sz <-> telnet client
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line);    // telnet client <-> door
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, child);   // door <-> rz
  LineSpec setup;
  setup.telnet = true;
  std::unique_ptr<LineCodec> codec = MakeLineCodec(setup, /*binary=*/true);
  TelnetClient client(caller[1], line[0], /*telnet=*/true);
  Run r;
  PinThread(cpu);
  double t0 = NowMs();
  ClientThreads threads(client, cpu);
  pid_t sz = Start({"sz", "-q", file}, caller[0], cpu, out_dir);
  pid_t rz = Start({"rz", "-q", "-y"}, child[1], cpu, out_dir);
  close(caller[0]);
  close(child[1]);
  struct rusage before {
  }, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  double cpu0 = ThreadCpuMs();
  int st_rz = 0;
  {
    LineRelay relay(line[1], line[1], child[0], *codec);
    FakeSignals signals;
    st_rz = WaitForChild(rz, &relay, signals);
  }
  r.relay_cpu_ms = ThreadCpuMs() - cpu0;
  getrusage(RUSAGE_CHILDREN, &after);
  close(line[1]);
  close(child[0]);
  int st_sz = 0;
  waitpid(sz, &st_sz, 0);
  r.wall_ms = NowMs() - t0;
  threads.Join();
  r.client_cpu_ms = client.cpu_ms;
  UnpinThread(cpus);
  close(caller[1]);
  close(line[0]);
  r.rz_cpu_ms = CpuMs(after) - CpuMs(before);
  r.ok = BothSucceeded(st_rz, st_sz);
  return r;
}

struct Samples {
  std::vector<double> wall, rz_cpu, relay_cpu, client_cpu;
  void Add(const Run& r) {
    wall.push_back(r.wall_ms);
    rz_cpu.push_back(r.rz_cpu_ms);
    relay_cpu.push_back(r.relay_cpu_ms);
    client_cpu.push_back(r.client_cpu_ms);
  }
};

bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), ba.size());
    fb.read(bb.data(), bb.size());
    if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), fa.gcount()) != 0) {
      return false;
    }
  }
  return fa.eof() && fb.eof();
}

int Main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  std::vector<int> cpus = AllowedCpus();
  if (cpus.empty()) return 1;
  const int cpu = cpus.back();
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path dir = base / ("qx-relay-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "send");
  fs::create_directories(dir / "recv");
  const std::string file = (dir / "send" / "UPLOAD.BIN").string();
  {
    std::ofstream f(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    uint32_t seed = 7;
    for (size_t m = 0; m < mib; ++m) {
      for (char& c : block) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 23);
      f.write(block.data(), block.size());
    }
  }
  const std::string got = (dir / "recv" / "UPLOAD.BIN").string();
  Samples direct, client_only, relayed;
  bool ok = true;
  for (int i = 0; i < kRepeats; ++i) {
    auto once = [&](Samples& into, auto run) {
      Run r = run();
      ok = ok && r.ok && (i > 0 || SameBytes(file, got));
      fs::remove(got);
      into.Add(r);
    };
    const std::string out = (dir / "recv").string();
    once(direct, [&] { return Direct(file, out, cpu); });
    once(client_only, [&] { return ThroughClient(file, out, cpu, cpus); });
    once(relayed, [&] { return Relayed(file, out, cpu, cpus); });
  }
  fs::remove_all(dir);
  const double m = static_cast<double>(mib);
  const double td = Median(direct.wall), tc = Median(client_only.wall);
  std::printf("ZMODEM upload of %zu MiB; sz, rz, the relay and the stand-in client on CPU %d\n",
              mib, cpu);
  auto row = [&](const char* what, const Samples& s) {
    const double t = Median(s.wall);
    std::printf("  %-44s %8.1f ms %6.1f MiB/s | %.2fx direct", what, t, m * 1000 / t, td / t);
    if (&s == &relayed) std::printf(" | %.2fx client alone", tc / t);
    std::printf("\n  %44s CPU per MiB: rz %.3f", "", Median(s.rz_cpu) / m);
    if (&s != &direct) std::printf(", client %.3f", Median(s.client_cpu) / m);
    if (&s == &relayed) std::printf(", relay %.3f", Median(s.relay_cpu) / m);
    std::printf(" ms\n");
  };
  row("direct sz -> rz", direct);
  row("sz -> stand-in client -> rz (no telnet)", client_only);
  row("sz -> stand-in client -> telnet relay -> rz", relayed);
  std::printf("  goals: relayed >= 0.95x direct; the relay's CPU per MiB below rz's\n");
  if (!ok) std::printf("  [a transfer failed or its bytes differ]\n");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace qx

int main(int argc, char** argv) {
  return qx::Main(argc, argv);
}
