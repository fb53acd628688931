// posix_spawn with the start-up signal state; see child_spawn.h.
#include "platform/process/child_spawn.h"

#include <signal.h>
#include <spawn.h>

#include <cerrno>

namespace qx {

namespace {

// The pointers lead into the strings of `v` and `first`, which must stay alive and unchanged until
// the spawn returns. The closing null is what exec needs to find the end.
std::vector<char*> CStrings(const std::vector<std::string>& v, const std::string* first) {
  std::vector<char*> out;
  if (first) out.push_back(const_cast<char*>(first->c_str()));
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The first failing call's error number sticks in `rc`, and the calls after it are skipped. The
// child performs the actions in the order added, so the copies onto 0, 1 and 2 come before the
// closing of everything from 3 up, which may include their sources.
int FileActions(const SpawnRequest& req, posix_spawn_file_actions_t* fa) {
  int rc = 0;
  if (req.stdio_fd >= 0) {
    rc = rc ? rc : posix_spawn_file_actions_adddup2(fa, req.stdio_fd, 0);
    rc = rc ? rc : posix_spawn_file_actions_adddup2(fa, req.stdio_fd, 1);
  }
  if (req.stderr_fd >= 0) rc = rc ? rc : posix_spawn_file_actions_adddup2(fa, req.stderr_fd, 2);
  if (!req.cwd.empty()) rc = rc ? rc : posix_spawn_file_actions_addchdir_np(fa, req.cwd.c_str());
  if (req.keep_fd >= 3) {
    // dup2 onto itself clears close-on-exec in the child.
    rc = rc ? rc : posix_spawn_file_actions_adddup2(fa, req.keep_fd, req.keep_fd);
    // With keep_fd 6, descriptors 3, 4 and 5 are closed singly here and 7 upward by the closefrom
    // below.
    for (int fd = 3; fd < req.keep_fd && rc == 0; ++fd) {
      rc = posix_spawn_file_actions_addclose(fa, fd);
    }
    rc = rc ? rc : posix_spawn_file_actions_addclosefrom_np(fa, req.keep_fd + 1);
  } else {
    rc = rc ? rc : posix_spawn_file_actions_addclosefrom_np(fa, 3);
  }
  return rc;
}

int SignalAttributes(const StartSignals& start, posix_spawnattr_t* attr) {
  sigset_t defaults;
  sigemptyset(&defaults);
  for (size_t i = 0; i < kChildSignals.size(); ++i) {
    // A signal ignored at start stays out of the set, since the default action would replace the
    // ignoring that the child is to inherit.
    if (!start.ignored[i]) sigaddset(&defaults, kChildSignals[i]);
  }
  int rc = posix_spawnattr_setsigdefault(attr, &defaults);
  rc = rc ? rc : posix_spawnattr_setsigmask(attr, &start.mask);
  rc = rc ? rc : posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  return rc;
}

// A signal ignored at start but handled now would come to the child as
// default (exec resets handlers): it is ignored across the spawn, with the
// signals blocked meanwhile so that none arriving then is lost.
class IgnoreAcrossSpawn {
 public:
  explicit IgnoreAcrossSpawn(const StartSignals& start) {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : kChildSignals) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old_mask_);
    for (size_t i = 0; i < kChildSignals.size(); ++i) {
      changed_[i] = false;
      if (!start.ignored[i]) continue;
      struct sigaction ign = {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      sigaction(kChildSignals[i], &ign, &old_[i]);
      changed_[i] = true;
    }
  }
  ~IgnoreAcrossSpawn() {
    for (size_t i = 0; i < kChildSignals.size(); ++i) {
      // Dispositions go back before the mask, so a signal still pending when it is unblocked meets
      // the program's own handler and not SIG_IGN.
      if (changed_[i]) sigaction(kChildSignals[i], &old_[i], nullptr);
    }
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  IgnoreAcrossSpawn(const IgnoreAcrossSpawn&) = delete;
  IgnoreAcrossSpawn& operator=(const IgnoreAcrossSpawn&) = delete;

 private:
  sigset_t old_mask_;
  std::array<struct sigaction, kChildSignals.size()> old_{};
  std::array<bool, kChildSignals.size()> changed_{};
};

}  // namespace

int SpawnChild(const SpawnRequest& req, pid_t* pid) {
  // Without a noted start state the present one serves. It is taken before IgnoreAcrossSpawn
  // changes the mask, which would otherwise be recorded as the child's.
  StartSignals now = req.start ? *req.start : StartSignals::Record();
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  int rc = FileActions(req, &fa);
  rc = rc ? rc : SignalAttributes(now, &attr);
  if (rc == 0) {
    std::vector<char*> argv = CStrings(req.args, &req.file);
    std::vector<char*> envp = CStrings(req.env, nullptr);
    // Must exist before the spawn and lasts to the end of this block, on failure as well.
    IgnoreAcrossSpawn ignore(now);
    // Gives the error number as its result, not through errno; the file is taken as a path, with
    // no PATH search.
    rc = posix_spawn(pid, req.file.c_str(), &fa, &attr, argv.data(), envp.data());
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

}  // namespace qx
