// Start-up benchmark: from the exec of the built door (on a sample BBS made
// by mkbbs, the caller on a socket pair) to the first byte its transfer
// program sends the caller, against the same program started directly
// with the caller on a socket pair, measured in the same run; both are
// started alike (posix_spawn), so the benchmark's own start of a process
// weighs on both figures the same.  The
// transfer program is the system's echo installed as HSLINK.EXE: it sends
// its command tail at once and ends.  Each figure is the median of several
// starts, wall time, in milliseconds (goal: the door at most 2x direct).
// Usage: startup_bench [repeats].  Needs mkbbs and quendrix.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "door_session.h"

namespace {

using namespace qx::bench;

constexpr const char* kEcho = "/bin/echo";

double Millis(SteadyClock::time_point from) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - from).count();
}

// The program alone: spawned with its standard output on a socket pair.
double Direct(const std::string& tail) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
  std::string prog = kEcho, arg = tail;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  const auto t0 = SteadyClock::now();
  pid_t pid = -1;
  const int err = posix_spawn(&pid, kEcho, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(sv[1]);
  char byte;
  const bool got = err == 0 && read(sv[0], &byte, 1) == 1;
  const double ms = Millis(t0);
  close(sv[0]);
  if (err == 0) waitpid(pid, nullptr, 0);
  return got ? ms : -1;
}

// The door's environment: the benchmark's own, with the settings of a
// headless door whose caller is on its standard input and output.
std::vector<std::string> DoorEnvironment(const fs::path& work) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name.rfind("QUENDRIX_", 0) != 0 && name != "DSZLOG") env.push_back(entry);
  }
  env.insert(env.end(), {"QUENDRIX_CONSOLE=none", "QUENDRIX_COM1=stdio",
                         "DSZLOG=" + (work / "DSZLOG.TXT").string()});
  return env;
}

// The door, started as the program alone is (posix_spawn, the caller's end
// of a socket pair on its standard input and output, its standard error
// thrown away, in `work`), so that both figures count the same start; the
// first byte of its transfer program on the caller's line.
double ThroughDoor(const fs::path& bbs, const fs::path& work) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  std::vector<std::string> env = DoorEnvironment(work);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string door = (BuildDir() / "quendrix").string(), path = bbs.string() + "/";
  std::string node = "0", port = "1", baud = "38400";
  char* argv[] = {door.data(), path.data(), node.data(), port.data(), baud.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
  DoorSession s;
  const auto t0 = SteadyClock::now();
  const int err = posix_spawn(&s.pid, door.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(sv[1]);
  s.caller = std::make_unique<Caller>(sv[0]);
  if (err != 0) return -1;
  const bool got = s.caller->WaitFor("-", 30000);
  const double ms = Millis(t0);
  kill(s.pid, SIGTERM);
  WaitDoor(s);
  return got ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const fs::path dir = NewTempDir("qx-startup-bench");
  if (dir.empty()) return 2;
  const fs::path bbs = dir / "bbs", work = dir / "work";
  fs::create_directories(work);
  std::error_code ec;
  if (!MakeBbs(bbs) ||
      !fs::copy_file(kEcho, bbs / "HSLINK/HSLINK.EXE", fs::copy_options::overwrite_existing, ec)) {
    std::fprintf(stderr, "cannot set up the sample BBS\n");
    return 2;
  }
  std::vector<double> direct, door;
  for (int r = 0; r < repeats; ++r) {
    door.push_back(ThroughDoor(bbs, work));
    direct.push_back(Direct("-U" + (bbs / "TEMP/2/").string() + " -P1"));
  }
  fs::remove_all(dir);
  const double t_door = MedianOf(door), t_direct = MedianOf(direct);
  if (t_door < 0 || t_direct < 0) return 1;
  std::printf("exec to the transfer program's first byte (median of %d)\n", repeats);
  std::printf("  through the door %7.3f ms\n", t_door);
  std::printf("  run directly     %7.3f ms   ratio %.2fx (goal <= 2x)\n", t_direct,
              t_door / t_direct);
  return 0;
}
