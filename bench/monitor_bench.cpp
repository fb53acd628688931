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
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door_session.h"

namespace {

using namespace qx::bench;

constexpr int kWatchers = 4;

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
  DoorSession door = StartDoor(bbs, work, {}, socket);
  if (!door.caller) return -1;
  double cpu = -1;
  {
    std::unique_ptr<Watchers> w;
    if (watchers > 0) w = std::make_unique<Watchers>(socket, watchers);
    if (door.caller->WaitFor("Press any key for upload stats : ") && AnswerDialogue(*door.caller)) {
      cpu = ReadStats(door.pid).cpu_seconds;
    }
  }
  WaitDoor(door);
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
