// Starting a child with the start-up signal state; see child_spawn.h.
//
// fork and execve rather than posix_spawn, for one thing posix_spawn cannot
// do: the child is made to die with the door (PR_SET_PDEATHSIG).  A host
// kills a door a few seconds after a hang-up, SIGKILL at the end if need
// be; a transfer program that outlived it would hold the caller's line.
// Between fork and execve the child makes only async-signal-safe calls;
// an execve that fails sends its errno back through a close-on-exec pipe.
#include "platform/posix/process/child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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
void CloseFrom(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  for (int fd = first; fd < 65536; ++fd) close(fd);
}

// The child's descriptors: 0 and 1 (and 2) as asked, `keep_fd` kept open
// across exec, every other one closed.  False on a failed dup2 or chdir.
bool ArrangeDescriptors(const SpawnRequest& req) {
  if (req.stdio_fd >= 0 && (dup2(req.stdio_fd, 0) < 0 || dup2(req.stdio_fd, 1) < 0)) return false;
  if (req.stderr_fd >= 0 && dup2(req.stderr_fd, 2) < 0) return false;
  if (!req.cwd.empty() && chdir(req.cwd.c_str()) != 0) return false;
  if (req.keep_fd >= 3) {
    int flags = fcntl(req.keep_fd, F_GETFD);
    if (flags < 0 || fcntl(req.keep_fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) return false;
  }
  return true;
}

void CloseOthers(const SpawnRequest& req, int report_fd) {
  int keep = req.keep_fd >= 3 ? req.keep_fd : -1;
  for (int fd = 3; fd < keep; ++fd) {
    if (fd != report_fd) close(fd);
  }
  // The report pipe is close-on-exec, so it may stay open up to the exec.
  int from = keep >= 0 ? keep + 1 : 3;
  if (report_fd >= from) {
    for (int fd = from; fd < report_fd; ++fd) close(fd);
    CloseFrom(report_fd + 1);
  } else {
    CloseFrom(from);
  }
}

// The dispositions and the mask the program was started with.
void StartSignalState(const StartSignals& start) {
  for (size_t i = 0; i < kChildSignals.size(); ++i) {
    signal(kChildSignals[i], start.ignored[i] ? SIG_IGN : SIG_DFL);
  }
  sigprocmask(SIG_SETMASK, &start.mask, nullptr);
}

[[noreturn]] void BecomeChild(const SpawnRequest& req, pid_t parent, int report_fd, char** argv,
                              char** envp, const StartSignals& start) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the door is gone already
  int err = 0;
  if (!ArrangeDescriptors(req)) {
    err = errno;
  } else {
    CloseOthers(req, report_fd);
    StartSignalState(start);
    execve(req.file.c_str(), argv, envp);
    err = errno;
  }
  ssize_t ignored = write(report_fd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

// The errno the child reported, or 0 when its exec succeeded.
int ReadReport(int report_fd) {
  int err = 0;
  ssize_t n;
  do {
    n = read(report_fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

int SpawnChild(const SpawnRequest& req, pid_t* pid) {
  StartSignals start = req.start ? *req.start : StartSignals::Record();
  std::vector<char*> argv = CStrings(req.args, &req.file);
  std::vector<char*> envp = CStrings(req.env, nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  // No handler of the program's may run in the child before its own
  // dispositions are set: signals stay blocked across the fork.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) BecomeChild(req, parent, report[1], argv.data(), envp.data(), start);
  int fork_err = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    return fork_err;
  }
  int err = ReadReport(report[0]);
  close(report[0]);
  if (err != 0) {
    // The child ends at once; it is reaped here, so no zombie is left.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err;
  }
  *pid = child;
  return 0;
}

}  // namespace qx
