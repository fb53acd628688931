// Starting a child with the start-up signal state; see child_spawn.h.
//
// A clone that shares the door's memory until the child's execve (as
// vfork, and posix_spawn inside glibc, do) rather than posix_spawn, for
// one thing posix_spawn cannot do: the child is made to die with the door
// (PR_SET_PDEATHSIG).  A host kills a door a few seconds after a hang-up,
// SIGKILL at the end if need be; a transfer program that outlived it
// would hold the caller's line.  Sharing the memory spares copying the
// door's page tables, breaking copy-on-write pages in the child and
// tearing its copy down again at the exec.  The door's thread waits
// meanwhile; the child runs on a stack of its own (set aside in the
// spawning frame), makes only async-signal-safe calls, touches no memory
// of the door's but the report it leaves when its execve fails, and has
// every signal blocked until its dispositions are the start-up ones, so no
// handler of the door's runs in it.
#include "platform/posix/process/child_spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace qx {

namespace {

std::vector<char*> CStrings(const std::vector<std::string>& v, const std::string* first) {
  std::vector<char*> out;
  if (first) out.push_back(const_cast<char*>(first->c_str()));
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Closes every descriptor from `first` on.
[[gnu::no_sanitize_address]] void CloseFrom(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  for (int fd = first; fd < 65536; ++fd) close(fd);
}

// The child's descriptors: 0 and 1 (and 2) as asked, `keep_fd` kept open
// across exec, every other one closed.  False on a failed dup2 or chdir.
[[gnu::no_sanitize_address]] bool ArrangeDescriptors(const SpawnRequest& req) {
  if (req.stdio_fd >= 0 && (dup2(req.stdio_fd, 0) < 0 || dup2(req.stdio_fd, 1) < 0)) return false;
  if (req.stderr_fd >= 0 && dup2(req.stderr_fd, 2) < 0) return false;
  if (!req.cwd.empty() && chdir(req.cwd.c_str()) != 0) return false;
  if (req.keep_fd >= 3) {
    int flags = fcntl(req.keep_fd, F_GETFD);
    if (flags < 0 || fcntl(req.keep_fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) return false;
  }
  return true;
}

[[gnu::no_sanitize_address]] void CloseOthers(const SpawnRequest& req) {
  int keep = req.keep_fd >= 3 ? req.keep_fd : -1;
  for (int fd = 3; fd < keep; ++fd) close(fd);
  CloseFrom(keep >= 0 ? keep + 1 : 3);
}

// What the child sets before its exec to have the dispositions the program
// was started with: those ignored at start ignored again (the program may
// catch them, or have put SIGCHLD back to the default), and those the
// program ignores back to the default where they were.  The ones it
// catches the exec puts back itself, and the others it never touched.
struct SignalResets {
  std::array<std::pair<int, sighandler_t>, kChildSignals.size() + kIgnoredByProgram.size()> set;
  size_t count = 0;
  sigset_t mask;
};

SignalResets ResetsFor(const StartSignals& start) {
  SignalResets r;
  for (size_t i = 0; i < kChildSignals.size(); ++i) {
    if (start.ignored[i]) r.set[r.count++] = {kChildSignals[i], SIG_IGN};
  }
  for (int sig : kIgnoredByProgram) {
    if (!start.Ignored(sig)) r.set[r.count++] = {sig, SIG_DFL};
  }
  r.mask = start.mask;
  return r;
}

[[gnu::no_sanitize_address]] void StartSignalState(const SignalResets& r) {
  for (size_t i = 0; i < r.count; ++i) signal(r.set[i].first, r.set[i].second);
  sigprocmask(SIG_SETMASK, &r.mask, nullptr);
}

// What the child is given, and what it leaves for the door when it cannot
// run the program (the door reads it once the child has exec'ed or ended).
struct ChildStart {
  const SpawnRequest* req;
  pid_t parent;
  char** argv;
  char** envp;
  const SignalResets* signals;
  int err;  // the errno that kept the program from starting, else 0
};

// The child's code runs on a stack of its own that the address sanitizer
// does not know, and none of its frames returns: it is left uninstrumented.
[[gnu::no_sanitize_address]] int BecomeChild(void* arg) {
  ChildStart& c = *static_cast<ChildStart*>(arg);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != c.parent) _exit(127);  // the door is gone already
  if (!ArrangeDescriptors(*c.req)) {
    c.err = errno;
  } else {
    CloseOthers(*c.req);
    StartSignalState(*c.signals);
    execve(c.req->file.c_str(), c.argv, c.envp);
    c.err = errno;
  }
  _exit(127);
}

// Room for the child's few calls (the lazy binding of one among them
// included) until its execve.  It lies in the spawning frame: the door's
// thread is held in the clone below it until the child has exec'ed or
// ended, so no frame of the door's is live there meanwhile.
constexpr size_t kChildStack = 64 * 1024;

}  // namespace

int SpawnChild(const SpawnRequest& req, pid_t* pid) {
  const SignalResets resets = ResetsFor(req.start ? *req.start : StartSignals::Record());
  std::vector<char*> argv = CStrings(req.args, &req.file);
  std::vector<char*> envp = CStrings(req.env, nullptr);
  alignas(64) char stack[kChildStack];
  ChildStart c{&req, getpid(), argv.data(), envp.data(), &resets, 0};
  // No handler of the program's may run in the child before its own
  // dispositions are set: signals stay blocked across the clone.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  pid_t child = ::clone(BecomeChild, stack + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &c);
  const int clone_err = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return clone_err;
  if (c.err != 0) {
    // The child has ended; it is reaped here, so no zombie is left.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return c.err;
  }
  *pid = child;
  return 0;
}

}  // namespace qx
