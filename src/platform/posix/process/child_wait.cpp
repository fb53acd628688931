// Waiting for a child; see child_wait.h.
#include "platform/posix/process/child_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/posix/process/line_relay.h"
#include "platform/posix/process/process_tree.h"

namespace qx {
namespace {

constexpr int kWaitSliceMs = 100;
constexpr auto kTermGrace = std::chrono::milliseconds(1000);
constexpr int kRelayFinishMs = 5000;

// What the program has passed on to the child so far.
struct Passed {
  bool hangup = false, terminate = false, killed = false;
  std::chrono::steady_clock::time_point terminate_at;
};

void PassOn(pid_t pid, Signals& signals, Passed* p) {
  if (!p->hangup && signals.HangupSeen()) {
    ::kill(pid, SIGHUP);
    p->hangup = true;
  }
  if (!p->terminate && signals.TerminateRequest() == SIGTERM) {
    ::kill(pid, SIGTERM);
    p->terminate = true;
    p->terminate_at = std::chrono::steady_clock::now();
  } else if (p->terminate && !p->killed &&
             std::chrono::steady_clock::now() - p->terminate_at > kTermGrace) {
    KillProcessTree(pid);
    p->killed = true;
  }
}

}  // namespace

int WaitForChild(pid_t pid, LineRelay* relay, Signals& signals) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  Passed passed;
  int status = -1;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    if (pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
    if (relay) relay->AddPollFds(&fds);
    // EINTR: a signal came, look below.
    const int ready = ::poll(fds.data(), fds.size(), kWaitSliceMs);
    PassOn(pid, signals, &passed);
    if (relay) relay->Service(fds);
    // The child is looked for when its descriptor says it ended (or, as a
    // safety net, when a whole slice passed quietly), not on every pass.
    const bool ended = pidfd < 0 || ready == 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
    if (!ended) continue;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      status = -1;
      break;
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  if (relay) relay->Finish(kRelayFinishMs);
  return status;
}

}  // namespace qx
