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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The build tree: this program lives in its bench/ directory.
fs::path BuildDir() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path();
}

// The source tree, from the build tree's cache.
fs::path SourceDir() {
  std::ifstream cache(BuildDir() / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return BuildDir().parent_path();
}

struct ProcStats {
  double cpu_seconds = 0;
  long switches = 0;
};

// CPU time and context switches summed over every thread of `pid`.
ProcStats ReadStats(pid_t pid) {
  ProcStats s;
  fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(tasks, ec)) {
    std::ifstream sched(t.path() / "schedstat");
    long long run_ns = 0;
    if (sched >> run_ns) s.cpu_seconds += run_ns / 1e9;
    std::ifstream status(t.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        s.switches += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return s;
}

// The caller's side: keeps everything the door sends, waits for prompts.
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd) {}
  ~Caller() { close(fd_); }
  // Reads until `text` appears after the mark, then moves the mark past it.
  bool WaitFor(const std::string& text, int timeout_ms = 60000) {
    auto end = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t at = got_.find(text, mark_);
      if (at != std::string::npos) {
        mark_ = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
  }
  void WaitClosed(int timeout_ms = 60000) {
    auto end = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    while (SteadyClock::now() < end && ReadSome(1000)) {
    }
  }
  void Type(const std::string& keys) {
    if (write(fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      std::fprintf(stderr, "the caller's line does not take bytes\n");
    }
  }
  const std::string& got() const { return got_; }

 private:
  // False at end of file (or an error).
  bool ReadSome(int timeout_ms) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    got_.append(buf, n);
    return true;
  }
  int fd_;
  std::string got_;
  size_t mark_ = 0;
};

// Runs a program with its standard output thrown away; true on exit code 0.
bool RunQuietly(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A fresh sample BBS in `root` with the local transfer stand-in installed.
bool MakeBbs(const fs::path& root) {
  fs::remove_all(root);
  if (!RunQuietly({(BuildDir() / "tools/mkbbs").string(), "--root", root.string()})) return false;
  std::error_code ec;
  fs::copy_file(BuildDir() / "tools/hslink_local", root / "HSLINK/HSLINK.EXE",
                fs::copy_options::overwrite_existing, ec);
  return !ec;
}

struct Session {
  pid_t pid = -1;
  std::unique_ptr<Caller> caller;
};

// Starts the door on `bbs` with the caller on a socket pair on stdio;
// `prefix` runs it under another program (strace).
Session Start(const fs::path& bbs, const fs::path& work, const std::vector<std::string>& prefix) {
  int sv[2];
  Session s;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(work.c_str()) != 0) _exit(127);
    setenv("QUENDRIX_CONSOLE", "none", 1);
    setenv("QUENDRIX_COM1", "stdio", 1);
    setenv("DSZLOG", (work / "DSZLOG.TXT").c_str(), 1);
    setenv("QUENDRIX_SAMPLE_UPLOADS", (SourceDir() / "samples/uploads").c_str(), 1);
    unsetenv("QUENDRIX_SCREEN_DUMP");
    unsetenv("QUENDRIX_TRANSCRIPT");
    std::vector<std::string> args = prefix;
    args.insert(args.end(),
                {(BuildDir() / "quendrix").string(), bbs.string() + "/", "0", "1", "38400"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(sv[1]);
  s.caller = std::make_unique<Caller>(sv[0]);
  return s;
}

// The rest of the dialogue from the stats prompt on: the stats key, the
// pause key, then a description and "N" for every upload.
int Finish(Session& s) {
  bool ok = true;
  s.caller->Type(" ");
  ok = ok && s.caller->WaitFor("press any key");
  s.caller->Type(" ");
  while (ok && s.caller->WaitFor("D:", 20000)) {
    s.caller->Type("Benchmark upload\r");
    ok = s.caller->WaitFor("[No]: ");
    s.caller->Type("N");
    ok = ok && s.caller->WaitFor("Successful.");
  }
  s.caller->WaitClosed();
  int status = 0;
  waitpid(s.pid, &status, 0);
  if (!ok)
    std::fprintf(stderr, "the dialogue went wrong; the door sent:\n%s\n", s.caller->got().c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
  Session idle = Start(bbs, work, {});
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
  Session traced = Start(bbs, work,
                         {"strace", "-f", "-qq", "-e", "trace=write,writev,sendto,sendmsg,pwrite64",
                          "-e", "signal=none", "-s", "0", "-o", trace.string()});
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
