// The host's load-and-execute: runs the host file a DOS path resolves to
// (Dos::HostPath) with fork and exec, argv[0] the host path and the command
// tail split at blanks and tabs into the further arguments (no shell).
//
// The child inherits the environment, the working directory and fds 0, 1
// and 2; on a line given as fd:N (or unix:PATH) it also keeps that descriptor.  Which line is
// the caller's, and what of it the child gets, the run's CallerLine says.  It starts
// with the signal state noted when the runner was built (construct it
// before the program installs its handlers).  While it runs, a SIGHUP or
// SIGTERM that reaches the program (seen through Signals) is passed on to
// it; the child is always reaped (SIGCHLD is put back to its default when
// the program was started with it ignored, or no exit code could be had).
//
// Relay: on a telnet or utf8 line the child does not get the raw
// connection.  It gets one end of a socket pair as its fds 0 and 1, every
// QUENDRIX_COM<n> variable of the caller's port reads "stdio" in its
// environment, and the runner relays between the pair and the line
// (LineRelay: the line's own transport, a binary codec that undoes and
// redoes the telnet escapes and passes every other byte as it is, bounded
// both ways).
// When the program's standard error is the caller's connection too, the
// relayed child's standard error is /dev/null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/caller_line.h"
#include "platform/child.h"
#include "platform/dos.h"
#include "platform/posix/line/host_caller_line.h"
#include "platform/posix/process/child_spawn.h"
#include "platform/posix/process/start_signals.h"
#include "platform/signals.h"

namespace qx {

class HostChildRunner final : public ChildRunner {
 public:
  // `caller_line` outlives the runner.
  HostChildRunner(Dos& dos, Signals& signals, const CallerLine& caller_line);

  uint16_t Exec(const ShortString& path, const ShortString& tail) override;
  uint8_t LastExitCode() override { return last_exit_; }

 private:
  bool Relayed() const { return line_->relayed(); }
  std::vector<std::string> ChildEnvironment() const;
  SpawnRequest Request(const std::string& host, const std::vector<std::string>& args) const;
  uint16_t RunRelayed(const std::string& host, const std::vector<std::string>& args);
  // Waits for `pid`, passing signals on and serving `relay` if any; returns
  // the wait status.
  int Wait(pid_t pid, class LineRelay* relay);

  Dos& dos_;
  Signals& signals_;
  const CallerLine* line_;
  StartSignals start_;
  uint8_t last_exit_ = 0;
};

// The tail's arguments: split at blanks and tabs, empty items dropped.
std::vector<std::string> SplitTail(std::string_view tail);
// DOS's load error for an errno from starting the child.
uint16_t DosErrorForSpawn(int err);
// DOS's exit code of a wait status: the status, or 128 + the signal.
uint8_t ExitCodeOf(int wait_status);

}  // namespace qx
