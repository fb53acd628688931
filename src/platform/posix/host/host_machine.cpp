#include "platform/posix/host/host_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/console/host_clock.h"
#include "platform/posix/console/screen_console.h"
#include "platform/posix/console/screen_views.h"
#include "platform/posix/console/tty_keyboard.h"
#include "platform/posix/files/host_dos.h"
#include "platform/posix/host/host_signals.h"
#include "platform/posix/host/host_util.h"
#include "platform/posix/line/host_fossil.h"
#include "platform/posix/memory/arena.h"
#include "platform/posix/memory/memfd_ems.h"
#include "platform/posix/monitor/monitor_console.h"
#include "platform/posix/process/host_child_runner.h"

namespace qx {
namespace {

constexpr size_t kArenaBytes = 1 << 20;

// No local keyboard: no key is ever waiting.
class NoKeyboard final : public Keyboard {
 public:
  bool KeyPressed() override { return false; }
  uint8_t ReadKey() override { return 0; }
};

// Sleeps in poll() on the caller's line and the local keyboard, and on the
// line's output while the caller is slow to take what is queued for it.
class HostInputWait final : public InputWait {
 public:
  HostInputWait(HostFossil& fossil, Keyboard& keyboard, Console& console)
      : fossil_(fossil), keyboard_(keyboard), console_(console) {}
  // The node monitor's keys wake the wait too.
  void AlsoWaitForKeys(int fd) { monitor_keys_ = fd; }
  void WaitForInput(int timeout_ms) override {
    fossil_.Drain();
    console_.Present();
    struct pollfd fds[4];
    int n = 0;
    if (fossil_.WaitFd() >= 0) fds[n++] = {fossil_.WaitFd(), POLLIN, 0};
    if (keyboard_.WaitFd() >= 0) fds[n++] = {keyboard_.WaitFd(), POLLIN, 0};
    int out = fossil_.WantsWrite() ? fossil_.OutputFd() : -1;
    if (out >= 0) fds[n++] = {out, POLLOUT, 0};
    if (monitor_keys_ >= 0) fds[n++] = {monitor_keys_, POLLIN, 0};
    ::poll(fds, n, timeout_ms < 0 ? 0 : timeout_ms);  // EINTR: a signal, fine
    if (out >= 0) fossil_.Drain();
  }

 private:
  HostFossil& fossil_;
  Keyboard& keyboard_;
  Console& console_;
  int monitor_keys_ = -1;
};

// The local terminal's descriptor, or -1: standard output when it is a
// terminal that is not the caller's.
int FindLocalTerminal(const CallerLine& line) {
  return ::isatty(STDOUT_FILENO) && !line.IsCallers(STDOUT_FILENO) ? STDOUT_FILENO : -1;
}

}  // namespace

std::optional<std::string> HostEnvironment::Get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

struct HostMachine::Parts {
  Settings settings;
  CallerLine line;
  HostEnvironment env;
  HostDos dos;
  std::unique_ptr<HostChildRunner> child;
  HostSignals signals;  // after the child runner noted the start-up dispositions
  int local_fd = -1;
  int log_fd = -1;
  int transcript_fd = -1;
  std::unique_ptr<MonitorServer> monitor;  // outlives the sink and keyboard that use it
  std::unique_ptr<ConsoleSink> sink;
  std::unique_ptr<ScreenViews> views;
  std::unique_ptr<ScreenConsole> console;
  std::unique_ptr<Keyboard> keyboard;
  std::unique_ptr<ConsoleSink> monitor_sink;
  std::unique_ptr<Keyboard> monitor_keyboard;
  TtyKeyboard* tty_keyboard = nullptr;
  HostClock clock;
  std::unique_ptr<HostFossil> fossil;
  std::unique_ptr<HostInputWait> wait;
  MemfdEms ems;
  Arena memory{kArenaBytes};
  ExitChain chain;

  Parts(const Settings& s, CallerLine l)
      : settings(s),
        line(std::move(l)),
        dos(s.drives),
        child(std::make_unique<HostChildRunner>(dos, signals, line)),
        ems(static_cast<uint32_t>(s.ems_kb)) {}
};

HostMachine::HostMachine(const Settings& settings, CallerLine line)
    : p_(std::make_unique<Parts>(settings, std::move(line))) {
  Parts& p = *p_;
  if (settings.ems_kb > 0) p.dos.RegisterDevice("EMMXXXX0");
  p.dos.set_index_dir(settings.index_dir);
  using Mode = Settings::ConsoleMode;
  // The local screen and its log never go where the caller would see them.
  int tty = FindLocalTerminal(p.line);
  if (settings.console == Mode::kTty && !p.line.IsCallers(STDOUT_FILENO)) tty = STDOUT_FILENO;
  bool stderr_is_caller = p.line.IsCallers(STDERR_FILENO);
  if (tty >= 0 && (settings.console == Mode::kTty || settings.console == Mode::kAuto)) {
    p.local_fd = tty;
    p.sink = std::make_unique<TtyConsoleSink>(p.local_fd);
    if (::isatty(STDIN_FILENO) && SameTerminal(STDIN_FILENO, p.local_fd) &&
        !p.line.IsCallers(STDIN_FILENO)) {
      auto kb = std::make_unique<TtyKeyboard>(STDIN_FILENO);
      p.tty_keyboard = kb.get();
      p.keyboard = std::move(kb);
    }
  } else if (settings.console == Mode::kLogFile) {
    p.log_fd =
        ::open(settings.console_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (p.log_fd >= 0) p.sink = std::make_unique<LogConsoleSink>(p.log_fd);
  } else if (!stderr_is_caller) {
    p.sink = std::make_unique<LogConsoleSink>(STDERR_FILENO);
  }
  if (!p.keyboard) p.keyboard = std::make_unique<NoKeyboard>();
  std::vector<std::string> failures;
  p.views = std::make_unique<ScreenViews>(p.sink.get(), settings.views, &failures);
  for (const std::string& f : failures) {
    if (!stderr_is_caller) std::fprintf(stderr, "quendrix: %s\n", f.c_str());
  }
  ConsoleSink* sink = p.views.get();
  Keyboard* keyboard = p.keyboard.get();
  if (!settings.monitor.empty()) {
    // A node monitor that cannot start is no reason to fail the caller.
    std::string error;
    p.monitor = MonitorServer::Open(settings.monitor, &error);
    if (p.monitor) {
      p.monitor_sink = std::make_unique<PublishingSink>(sink, *p.monitor);
      p.monitor_keyboard = std::make_unique<MonitorKeyboard>(*keyboard, *p.monitor);
      sink = p.monitor_sink.get();
      keyboard = p.monitor_keyboard.get();
    } else if (!stderr_is_caller) {
      std::fprintf(stderr, "quendrix: monitor: %s; running without it\n", error.c_str());
    }
  }
  p.console = std::make_unique<ScreenConsole>(sink);
  p.fossil = std::make_unique<HostFossil>(p.line, p.signals);
  p.wait = std::make_unique<HostInputWait>(*p.fossil, *keyboard, *p.console);
  if (p.monitor) p.wait->AlsoWaitForKeys(p.monitor->KeyFd());
  if (!settings.transcript.empty()) {
    p.transcript_fd =
        ::open(settings.transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (p.transcript_fd >= 0) p.fossil->SetTranscript(p.transcript_fd);
  }
}

HostMachine::~HostMachine() {
  // The log sink writes its unfinished last line when it goes; close its
  // file only after everything that may write to it is gone.
  int log_fd = p_ ? p_->log_fd : -1;
  p_.reset();
  if (log_fd >= 0) ::close(log_fd);
}

Machine HostMachine::machine() {
  Parts& p = *p_;
  Keyboard& keyboard = p.monitor_keyboard ? *p.monitor_keyboard : *p.keyboard;
  Monitor& monitor = p.monitor ? static_cast<Monitor&>(*p.monitor) : NoMonitor();
  return Machine{p.dos, *p.console, keyboard, p.clock, *p.wait,   *p.fossil, *p.child,
                 p.ems, p.memory,   p.chain,  p.env,   p.signals, monitor};
}

void HostMachine::Teardown() {
  Parts& p = *p_;
  p.fossil->Restore();
  if (!p.fossil->error().empty() && !p.line.IsCallers(STDERR_FILENO)) {
    std::fprintf(stderr, "quendrix: caller's line: %s\n", p.fossil->error().c_str());
  }
  p.console->Present();
  if (!p.settings.screen_dump.empty()) {
    std::string error;
    if (!WriteScreenDump(p.console->screen(), p.settings.screen_dump, &error)) {
      std::fprintf(stderr, "quendrix: %s\n", error.c_str());
    }
  }
  if (p.monitor) p.monitor->Close();  // the watchers get the final screen first
  if (p.tty_keyboard) p.tty_keyboard->Restore();
  if (p.local_fd >= 0) {
    // Leave the terminal in its plain colours with the cursor below the screen.
    static const char kLeave[] = "\x1b[0m\x1b[25;1H\r\n";
    ssize_t ignored = ::write(p.local_fd, kLeave, sizeof kLeave - 1);
    (void)ignored;
  }
}

int HostMachine::Run(const std::function<void()>& body) {
  int code = 0;
  try {
    body();
  } catch (const RunEnd& end) {
    code = end.code;
  }
  Teardown();
  return code;
}

}  // namespace qx
