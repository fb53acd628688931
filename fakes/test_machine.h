// The test machine: every service of the PC in memory except the files,
// which are real files in a fresh temporary directory (mapped as drive C).
// The clock is virtual and advances only when the program sleeps or idles;
// the caller is a scripted line (`caller`) and the local keyboard a scripted
// one (`keys`).  A run ends with RunEnd; RunToEnd catches it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/heap_ems.h"
#include "fakes/memory_fossil.h"
#include "fakes/scripted_keyboard.h"
#include "fakes/virtual_clock.h"
#include "platform/machine.h"
#include "platform/posix/console/screen_console.h"
#include "platform/posix/files/host_dos.h"
#include "platform/posix/memory/arena.h"

namespace qx {

// A child program stand-in: records each call and runs `behaviour`, whose
// result is the child's exit code (or, as `exec_error`, a DOS load error).
class FakeChildRunner final : public ChildRunner {
 public:
  struct Call {
    std::string path, tail;
  };
  std::function<int(const Call&)> behaviour;  // returns the exit code
  uint16_t exec_error = 0;                    // nonzero: the load fails with it
  std::vector<Call> calls;

  uint16_t Exec(const ShortString& path, const ShortString& tail) override;
  uint8_t LastExitCode() override { return last_; }

 private:
  uint8_t last_ = 0;
};

class MapEnvironment final : public Environment {
 public:
  void Set(const std::string& name, const std::string& value) { vars_[name] = value; }
  void Unset(const std::string& name) { vars_.erase(name); }
  std::optional<std::string> Get(const std::string& name) const override;

 private:
  std::map<std::string, std::string> vars_;
};

class FakeSignals final : public Signals {
 public:
  bool hangup = false;
  int terminate = 0;
  bool HangupSeen() override { return hangup; }
  int TerminateRequest() override { return terminate; }
};

// A temporary directory, removed with everything in it at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;  // no trailing slash
  std::string Sub(const std::string& rel) const { return path + "/" + rel; }
};

struct TestMachine {
  explicit TestMachine(DateTime start = DateTime{1992, 3, 7, 10, 15, 20, 0},
                       size_t arena_bytes = 1 << 20);

  TempDir dir;
  HostDos dos;
  ScreenConsole console;
  VirtualClock clock;
  VirtualInputWait wait;
  ScriptedKeyboard keys;
  MemoryFossil caller;
  FakeChildRunner child;
  HeapEms ems;
  Arena memory;
  ExitChain chain;
  MapEnvironment env;
  FakeSignals signals;

  Machine machine();
  // The same machine with `over` as its DOS: a decorator of `dos` that
  // fails or changes chosen calls.
  Machine machine(Dos& over);
};

// Runs `body` until the run ends; returns the exit code, or -1 when `body`
// returned without ending the run.
int RunToEnd(const std::function<void()>& body);

// File helpers for fixtures.
void WriteFile(const std::string& path, const std::string& bytes);
// WriteFile, then mode 0755: a program file.
void WriteProgram(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace qx
