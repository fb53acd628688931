// The benchmarks that run the built door as a Linux BBS host runs it: a
// sample BBS made by mkbbs with the local transfer stand-in as HSLINK.EXE
// (it "receives" the sample uploads), the door started with the caller on
// a socket pair on its stdio, the caller's side that waits for prompts and
// answers them, and the door's CPU time read from the scheduler.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace qx::bench {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// The files of samples/uploads, each of which the dialogue describes.
constexpr int kSampleUploads = 3;

// The build tree: the benchmark lives in its bench/ directory.
inline fs::path BuildDir() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path();
}

// The source tree, from the build tree's cache.
inline fs::path SourceDir() {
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

// CPU time (the scheduler's, nanoseconds in /proc/PID/task/*/schedstat) and
// context switches summed over every thread of `pid`.
inline ProcStats ReadStats(pid_t pid) {
  ProcStats s;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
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

// A new directory of the benchmark's own under the temporary directory;
// empty when none can be made.
inline fs::path NewTempDir(const std::string& stem) {
  std::string tmpl = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  return mkdtemp(tmpl.data()) == nullptr ? fs::path() : fs::path(tmpl);
}

inline double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The caller's side: keeps everything the door sends, waits for prompts.
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd) {}
  ~Caller() { close(fd_); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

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
    got_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string got_;
  size_t mark_ = 0;
};

// Runs a program with its standard output thrown away; true on exit code 0.
inline bool RunQuietly(std::vector<std::string> args) {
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
inline bool MakeBbs(const fs::path& root) {
  fs::remove_all(root);
  if (!RunQuietly({(BuildDir() / "tools/mkbbs").string(), "--root", root.string()})) return false;
  std::error_code ec;
  fs::copy_file(BuildDir() / "tools/hslink_local", root / "HSLINK/HSLINK.EXE",
                fs::copy_options::overwrite_existing, ec);
  return !ec;
}

struct DoorSession {
  pid_t pid = -1;
  std::unique_ptr<Caller> caller;  // null when the door could not be started
};

// Starts the door on `bbs` in `work`; `prefix` runs it under another
// program (strace), a non-empty `monitor` is its QUENDRIX_MONITOR socket,
// a non-empty `uploads` the directory whose files the stand-in "receives"
// (else samples/uploads).
inline DoorSession StartDoor(const fs::path& bbs, const fs::path& work,
                             const std::vector<std::string>& prefix = {},
                             const std::string& monitor = "", const fs::path& uploads = {}) {
  int sv[2];
  DoorSession s;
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
    setenv("QUENDRIX_SAMPLE_UPLOADS",
           (uploads.empty() ? SourceDir() / "samples/uploads" : uploads).c_str(), 1);
    unsetenv("QUENDRIX_SCREEN_DUMP");
    unsetenv("QUENDRIX_TRANSCRIPT");
    if (monitor.empty()) {
      unsetenv("QUENDRIX_MONITOR");
    } else {
      setenv("QUENDRIX_MONITOR", monitor.c_str(), 1);
    }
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

// The dialogue from the stats prompt on: the stats key, the pause key, then
// a description and "N" for every sample upload; true when the door's
// closing line came.  The door is still running when it returns.
inline bool AnswerDialogue(Caller& c) {
  c.Type(" ");
  bool ok = c.WaitFor("press any key");
  c.Type(" ");
  for (int i = 0; ok && i < kSampleUploads; ++i) {
    ok = c.WaitFor("D:");
    c.Type("Benchmark upload\r");
    ok = ok && c.WaitFor("[No]: ");
    c.Type("N");
    ok = ok && c.WaitFor("Successful.");
  }
  return ok && c.WaitFor("validates the file(s).");
}

// Waits for the door to close the line and end; its exit code, or 128 plus
// the signal that ended it.  With `peak_rss_kib`, the door's peak resident
// memory as the kernel kept it to its end (the process's own, when the door
// was started without a prefix); with `cpu_seconds`, its CPU time in all.
inline int WaitDoor(DoorSession& s, long* peak_rss_kib = nullptr, double* cpu_seconds = nullptr) {
  s.caller->WaitClosed();
  int status = 0;
  rusage usage{};
  wait4(s.pid, &status, 0, &usage);
  if (peak_rss_kib) *peak_rss_kib = usage.ru_maxrss;
  if (cpu_seconds) {
    *cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qx::bench
