// Node monitor benchmark: the door's CPU time over a whole upload session
// (three sample uploads, the caller on a socket pair answering every
// prompt at once) with the monitor's socket and 4 watchers reading it,
// against the same session with no monitor, and with the monitor and no
// watcher.  Sessions alternate between the set-ups, ROUNDS of each
// (default 8), and the sums are compared: the ratio (goal: at most 1.2).
// CPU time is the scheduler's, summed over the door's threads
// (/proc/PID/task/*/schedstat), read as the door's last text reaches the
// caller.  Usage: monitor_bench [rounds].  Needs mkbbs, hslink_local and
// quendrix in the same build tree.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kWatchers = 4;

fs::path BuildDir() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path();
}

fs::path SourceDir() {
  std::ifstream cache(BuildDir() / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return BuildDir().parent_path();
}

double CpuSeconds(pid_t pid) {
  double s = 0;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream sched(t.path() / "schedstat");
    long long run_ns = 0;
    if (sched >> run_ns) s += run_ns / 1e9;
  }
  return s;
}

class Caller {
 public:
  explicit Caller(int fd) : fd_(fd) {}
  ~Caller() { close(fd_); }
  bool WaitFor(const std::string& text, int timeout_ms = 60000) {
    auto end = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t at = got_.find(text, mark_);
      if (at != std::string::npos) {
        mark_ = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
      struct pollfd p = {fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      got_.append(buf, static_cast<size_t>(n));
    }
  }
  void Type(const std::string& keys) {
    if (write(fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      std::fprintf(stderr, "the caller's line does not take bytes\n");
    }
  }

 private:
  int fd_;
  std::string got_;
  size_t mark_ = 0;
};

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

bool MakeBbs(const fs::path& root) {
  fs::remove_all(root);
  if (!RunQuietly({(BuildDir() / "tools/mkbbs").string(), "--root", root.string()})) return false;
  std::error_code ec;
  fs::copy_file(BuildDir() / "tools/hslink_local", root / "HSLINK/HSLINK.EXE",
                fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// Watchers that read everything the door sends, each in a thread.
class Watchers {
 public:
  Watchers(const std::string& socket, int n) {
    for (int i = 0; i < n; ++i) {
      threads_.emplace_back([this, socket] { Watch(socket); });
    }
  }
  ~Watchers() {
    for (auto& t : threads_) t.join();
  }
  long long bytes() const { return bytes_; }

 private:
  void Watch(const std::string& socket) {
    int fd = -1;
    for (int tries = 0; tries < 2000 && fd < 0; ++tries) {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path, socket.data(), socket.size());
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    char buf[16384];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) bytes_ += n;
    if (fd >= 0) close(fd);
  }
  std::vector<std::thread> threads_;
  std::atomic<long long> bytes_{0};
};

// One whole session; the door's CPU seconds, or a negative number.
double Session(const fs::path& bbs, const fs::path& work, const std::string& socket, int watchers) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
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
    if (socket.empty()) {
      unsetenv("QUENDRIX_MONITOR");
    } else {
      setenv("QUENDRIX_MONITOR", socket.c_str(), 1);
    }
    std::string door = (BuildDir() / "quendrix").string(), root = bbs.string() + "/";
    execl(door.c_str(), door.c_str(), root.c_str(), "0", "1", "38400", nullptr);
    _exit(127);
  }
  close(sv[1]);
  double cpu = -1;
  {
    Caller caller(sv[0]);
    std::unique_ptr<Watchers> w;
    if (watchers > 0) w = std::make_unique<Watchers>(socket, watchers);
    bool ok = caller.WaitFor("Press any key for upload stats : ");
    caller.Type(" ");
    ok = ok && caller.WaitFor("press any key");
    caller.Type(" ");
    for (int i = 0; ok && i < 3; ++i) {
      ok = caller.WaitFor("D:");
      caller.Type("Benchmark upload\r");
      ok = ok && caller.WaitFor("[No]: ");
      caller.Type("N");
      ok = ok && caller.WaitFor("Successful.");
    }
    ok = ok && caller.WaitFor("validates the file(s).");
    if (ok) cpu = CpuSeconds(pid);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 8;
  std::string tmpl = (fs::temp_directory_path() / "qx-monitor-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 2;
  const fs::path dir = tmpl;
  const std::string socket = (dir / "node.sock").string();
  double off = 0, quiet = 0, watched = 0;
  for (int r = 0; r < rounds; ++r) {
    struct {
      const char* socket;
      int watchers;
      double* sum;
    } setups[] = {
        {"", 0, &off}, {socket.c_str(), 0, &quiet}, {socket.c_str(), kWatchers, &watched}};
    for (auto& s : setups) {
      fs::path bbs = dir / "bbs", work = dir / "work";
      fs::remove_all(work);
      fs::create_directories(work);
      if (!MakeBbs(bbs)) {
        std::fprintf(stderr, "mkbbs failed\n");
        return 2;
      }
      double cpu = Session(bbs, work, s.socket, s.watchers);
      if (cpu < 0) {
        std::fprintf(stderr, "a session went wrong\n");
        return 2;
      }
      *s.sum += cpu;
    }
  }
  fs::remove_all(dir);
  std::printf(
      "door CPU over %d whole sessions each: no monitor %.3f s, monitor and no watcher "
      "%.3f s, %d watchers %.3f s\n",
      rounds, off, quiet, kWatchers, watched);
  std::printf("ratio, %d watchers against no monitor: %.2f (goal <= 1.20)\n", kWatchers,
              watched / off);
  std::printf("ratio, the monitor with no watcher against no monitor: %.2f\n", quiet / off);
  return 0;
}
