// Running a child on the host; see host_child_runner.h.
#include "platform/posix/process/host_child_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/files/same_file.h"
#include "platform/posix/process/child_spawn.h"
#include "platform/posix/process/child_wait.h"
#include "platform/posix/process/line_relay.h"

extern char** environ;

namespace qx {

namespace {

// DOS's answer for a missing program: 3 when its directory is missing too.
uint16_t LoadError(const std::string& host, int err) {
  if (err == ENOENT) {
    size_t slash = host.rfind('/');
    std::string dir = slash == std::string::npos ? "." : host.substr(0, slash == 0 ? 1 : slash);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
  }
  return DosErrorForSpawn(err);
}

// The variable of the caller's port, e.g. QUENDRIX_COM1=...
bool NamesSetting(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

}  // namespace

std::vector<std::string> SplitTail(std::string_view tail) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    size_t start = i;
    while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t') ++i;
    if (i > start) out.emplace_back(tail.substr(start, i - start));
  }
  return out;
}

uint16_t DosErrorForSpawn(int err) {
  switch (err) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return kDosPathNotFound;
    case ENOEXEC:
    case ELIBBAD:
      return kDosInvalidFormat;
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
      return kDosNotEnoughMemory;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    default:  // EACCES, EPERM, EISDIR, ETXTBSY and the rest
      return kDosAccessDenied;
  }
}

uint8_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<uint8_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<uint8_t>(128 + WTERMSIG(status));
  return 0;
}

HostChildRunner::HostChildRunner(Dos& dos, Signals& signals, const CallerLine& caller_line)
    : dos_(dos), signals_(signals), line_(&caller_line), start_(StartSignals::Record()) {
  // A host that started the program with SIGCHLD ignored would have its
  // children reaped unseen and their exit codes lost; the program needs the
  // default (the children still get what was found at start).
  if (start_.children_unseen) {
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
  }
}

std::vector<std::string> HostChildRunner::ChildEnvironment() const {
  std::vector<std::string> env;
  std::string setting = line_->Child().setting;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    if (!setting.empty() && NamesSetting(entry, line_->setting_name())) {
      entry = entry.substr(0, entry.find('=') + 1) + setting;
    }
    env.push_back(std::move(entry));
  }
  return env;
}

SpawnRequest HostChildRunner::Request(const std::string& host,
                                      const std::vector<std::string>& args) const {
  SpawnRequest req;
  req.file = host;
  req.args = args;
  req.env = ChildEnvironment();
  req.start = &start_;
  return req;
}

// The caller's terminal settings across a child: a transfer program puts
// the line in raw mode and, when a signal ends it, never puts it back.
// They are noted before the child starts and put back once it has gone.
class LineTerminalState {
 public:
  explicit LineTerminalState(const CallerLine& line) : fd_(line.in_fd()) {
    saved_ = fd_ >= 0 && ::isatty(fd_) && ::tcgetattr(fd_, &termios_) == 0;
  }
  ~LineTerminalState() {
    if (saved_) ::tcsetattr(fd_, TCSANOW, &termios_);
  }
  LineTerminalState(const LineTerminalState&) = delete;
  LineTerminalState& operator=(const LineTerminalState&) = delete;

 private:
  int fd_ = -1;
  bool saved_ = false;
  struct termios termios_ {};
};

int HostChildRunner::Wait(pid_t pid, LineRelay* relay) {
  int status = WaitForChild(pid, relay, signals_);
  return status < 0 ? 0 : status;
}

uint16_t HostChildRunner::RunRelayed(const std::string& host,
                                     const std::vector<std::string>& args) {
  int in = line_->in_fd(), out = line_->out_fd();
  if (in < 0 || out < 0) return kDosAccessDenied;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return kDosTooManyOpenFiles;
  }
  SpawnRequest req = Request(host, args);
  req.stdio_fd = pair[1];
  // A standard error that is the caller's connection would pass round the
  // relay and break the line's protocol: the child's goes nowhere then.
  int quiet = line_->IsCallers(STDERR_FILENO) ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  req.stderr_fd = quiet;
  pid_t pid = 0;
  int err = SpawnChild(req, &pid);
  ::close(pair[1]);
  if (quiet >= 0) ::close(quiet);
  uint16_t result = 0;
  if (err != 0) {
    result = LoadError(host, err);
  } else {
    LineRelay relay(*line_, pair[0], signals_);
    last_exit_ = ExitCodeOf(Wait(pid, &relay));
  }
  ::close(pair[0]);
  return result;
}

uint16_t HostChildRunner::Exec(const ShortString& path, const ShortString& tail) {
  std::string host;
  DosError e = dos_.HostPath(path, &host);
  if (e != kDosOk) return e;
  std::vector<std::string> args = SplitTail(tail.view());
  LineTerminalState terminal(*line_);
  if (Relayed()) return RunRelayed(host, args);
  SpawnRequest req = Request(host, args);
  req.keep_fd = line_->child_keep_fd();
  pid_t pid = 0;
  int err = SpawnChild(req, &pid);
  if (err != 0) return LoadError(host, err);
  last_exit_ = ExitCodeOf(Wait(pid, nullptr));
  return 0;
}

}  // namespace qx
