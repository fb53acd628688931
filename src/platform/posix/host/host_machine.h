// The host machine: the Linux stand-ins for every service of the PC, built
// from the machine's settings and the run's caller's line (CallerLine, from
// the command line's port and speed), which decides which terminal and
// which standard error, if any, are the caller's.
//
// Order matters at construction: the child runner notes the signal
// dispositions the program was started with before HostSignals installs its
// handlers.  Run() carries the run to its end and then puts the host back:
// final screen shown and dumped, keyboard and caller's terminal restored.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/environment.h"
#include "platform/machine.h"
#include "platform/posix/line/host_caller_line.h"
#include "platform/settings.h"

namespace qx {

class HostEnvironment final : public Environment {
 public:
  std::optional<std::string> Get(const std::string& name) const override;
};

class HostMachine {
 public:
  HostMachine(const Settings& settings, CallerLine line);
  ~HostMachine();
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  Machine machine();
  // Runs `body` until the run ends (through Halt or HaltNow) and returns the
  // exit code, after putting the host back.
  int Run(const std::function<void()>& body);

 private:
  struct Parts;
  void Teardown();
  std::unique_ptr<Parts> p_;
};

}  // namespace qx
