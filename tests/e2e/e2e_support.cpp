// The end-to-end tests' shared part; see e2e_support.h.
#include "e2e/e2e_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

// Runs built programs as children, talks to them as a caller would, and lays out the BBS files
// they work on. A SpawnSpec becomes a Process; RunProgram wraps one for a run to its end with its
// output collected, and StdioDoor joins one to a Caller over a socket pair. Caller gathers the
// line's bytes in a growing buffer and looks for prompts behind a moving mark, while a Relay can
// carry bytes between a program and a line on its own thread. MakeBbs comes first in a test, since
// Inspect, CheckBase and DoorSpec take the Bbs it returns.
extern char** environ;

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

// The monotonic clock keeps deadlines right when the system's time of day is set during a test.
int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Clamped at 0 because the result goes to poll(), where a negative time-out means to wait without
// end.
int Remaining(int64_t deadline) {
  int64_t left = deadline - NowMs();
  return left < 0 ? 0 : static_cast<int>(left);
}

void SleepMs(int ms) {
  struct timespec ts {
    ms / 1000, (ms % 1000) * 1000000L
  };
  // nanosleep stores the unslept rest in its second argument, so a sleep broken by a signal goes
  // on with what is left instead of starting over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// One write that never raises SIGPIPE: send() on a socket, write() else.
ssize_t WriteSome(int fd, const char* data, size_t n) {
  ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
  // A pty or a pipe is no socket: send() fails on it before it takes any byte, so the same bytes
  // can go through write().
  if (r < 0 && errno == ENOTSOCK) r = ::write(fd, data, n);
  return r;
}

// Gives true once every byte is taken. A full non-blocking descriptor is waited for, and any other
// error gives false, perhaps after part of the bytes went out.
bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = WriteSome(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A printable view of bytes for failure messages: the last `max` of them.
std::string Printable(std::string_view bytes, size_t max = 1500) {
  if (bytes.size() > max) bytes = bytes.substr(bytes.size() - max);
  std::string out;
  // Taken as unsigned char so that a byte such as 0xFF prints as \xFF; a negative char would be
  // widened to a longer hex number.
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n\n";
    } else if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      // A backslash lands here too and prints as \x5C, so it cannot be taken for the start of
      // another byte's escape.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Builds the child's environment from this process's own, less the dropped names, and then adds
// setup.env. A name in both unset and env therefore ends up set, and clean_quendrix_env strips
// inherited variables but not those the spec gives.
std::vector<std::string> ChildEnvironment(const SpawnSpec& setup) {
  std::set<std::string> drop(setup.unset.begin(), setup.unset.end());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // An inherited entry that setup.env replaces is left out, or the child would hold the name
    // twice.
    if (drop.count(name) || setup.env.count(name)) continue;
    if (setup.clean_quendrix_env && (name.rfind("QUENDRIX_", 0) == 0 || name == "DSZLOG")) continue;
    env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : setup.env) env.push_back(k + "=" + v);
  return env;
}

// Gives -1 when the kernel does not offer the call; Wait then falls back to short sleeps.
int PidFd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

std::string CommandOf(pid_t pid) {
  std::string comm = ReadFile("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

}  // namespace

std::string BuildPath(std::string_view relative) {
  return std::string(QX_BUILD_DIR) + "/" + std::string(relative);
}

// ---- files ------------------------------------------------------------------

TempDir::TempDir(std::string_view tag) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base && *base ? base : "/tmp") + "/qx-" + std::string(tag) + "-XXXXXX";
  // mkdtemp writes the chosen letters over the X's in place, so tmpl holds the real name
  // afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  if (std::getenv("QX_E2E_KEEP")) return;  // for a look after a failure
  // The error_code form of remove_all reports a failed removal through ec, as a destructor must
  // not throw for it.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string, the same as an empty file. Reading to the
// end without asking for the size also suits /proc files, whose size is given as 0.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mode is set again after the write because open() applies the umask and ignores the mode of a
// file that already exists. A script written with 0755 is thus executable in either case.
bool WriteFile(const std::string& path, std::string_view bytes, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes);
  ::fchmod(fd, mode);
  // close() stands first so that it runs even when the write failed.
  return ::close(fd) == 0 && ok;
}

// The same n and seed give the same bytes on each run, as the standard fixes what mt19937
// produces.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(gen() & 0xFF);
  return out;
}

// ---- processes ----------------------------------------------------------------

int ExitCodeOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // The shell's convention: a child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Starts the child and returns once its exec has succeeded or failed. A failure leaves pid_ at -1
// and the reason in error_. All memory the child needs is allocated before the fork.
Process::Process(const SpawnSpec& setup) {
  if (setup.argv.empty()) {
    error_ = "no program";
    return;
  }
  std::vector<std::string> env = ChildEnvironment(setup);
  // These pointers reach into setup.argv and env, so neither may change before the exec.
  std::vector<char*> argv, envp;
  for (const auto& a : setup.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::map<int, int> fds = setup.fds;
  // Standard descriptors the spec does not name go to /dev/null, so the child does not share the
  // test's own terminal.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int std_fd = 0; std_fd < 3; ++std_fd) {
    if (!fds.count(std_fd)) fds[std_fd] = null_fd;
  }
  // Sources first go to descriptors above every target, then to their places.
  int top = 0;
  // top covers targets and sources alike: with 0 and 1 taken from 7, and 2 from 5, it is 7.
  for (const auto& [target, source] : fds) top = std::max({top, target, source});
  std::vector<std::pair<int, int>> moves(fds.begin(), fds.end());
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    ::close(null_fd);
    return;
  }
  std::vector<int> staged(moves.size());
  std::vector<char> is_target(top + 1, 0);
  for (const auto& m : moves) is_target[m.first] = 1;
  // F_DUPFD takes the lowest free number from this floor up, so a staged copy lands on no target
  // and no source.
  int stage_floor = std::max(top, report[1]) + 1;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec (the relay's thread may
    // hold the allocator's lock).
    if (setup.new_session) ::setsid();
    for (size_t i = 0; i < moves.size(); ++i) {
      staged[i] = ::fcntl(moves[i].second, F_DUPFD_CLOEXEC, stage_floor);
    }
    // Two passes let targets and sources overlap. With 0 from 1 and 1 from 0, a direct dup2 of the
    // first pair would overwrite the source of the second. dup2 also leaves close-on-exec off at
    // the target, so these descriptors survive the exec.
    for (size_t i = 0; i < moves.size(); ++i) ::dup2(staged[i], moves[i].first);
    for (int fd = 0; fd <= top; ++fd) {
      if (!is_target[fd] && fd != report[1]) ::close(fd);
    }
    for (size_t i = 0; i < moves.size(); ++i) ::close(staged[i]);
    // Whatever else is open goes at exec (the report pipe only then).
    ::syscall(SYS_close_range, top + 1, ~0U, 4 /* CLOSE_RANGE_CLOEXEC */);
    // Needs the setsid() above, since only a session leader can take a controlling terminal. The
    // number is looked up in the child after the moves.
    if (setup.controlling_tty >= 0) ::ioctl(setup.controlling_tty, TIOCSCTTY, 0);
    // A blocked signal mask and ignored signals both pass through exec. Caller ignores SIGPIPE in
    // the test process, and without this reset the program would start with it ignored too.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGCHLD}) ::signal(sig, SIG_DFL);
    if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0) {
      int e = errno;
      ssize_t ignored = ::write(report[1], &e, sizeof e);
      (void)ignored;
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    int e = errno;
    ssize_t ignored = ::write(report[1], &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(null_fd);
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    ::close(report[0]);
    return;
  }
  pid_ = pid;
  int child_errno = 0;
  ssize_t n;
  // This read ends in one of two ways: a successful exec closes the child's end of the pipe and
  // gives 0 bytes, or a failed one sends its errno. The parent's own write end had to be closed
  // first, or the end of file would not come.
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    error_ = setup.argv[0] + ": " + std::strerror(child_errno);
    // The child is on its way out with 127; it is reaped here so that no zombie stays behind when
    // pid_ is forgotten.
    Wait(kWaitMs);
    pid_ = -1;
  }
}

Process::~Process() {
  if (running()) Kill();
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), status_(other.status_), error_(std::move(other.error_)) {
  // The child now belongs to this object; Wait on the emptied one gives no value.
  other.pid_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended first, as its pid is about to be overwritten and nothing
    // could reap it later.
    if (running()) Kill();
    pid_ = other.pid_;
    status_ = other.status_;
    error_ = std::move(other.error_);
    other.pid_ = -1;
  }
  return *this;
}

// Gives the exit code, or no value when the time runs out or there is no child. The status is
// kept, so later calls give the same code without another waitpid, which would fail on a reaped
// child.
std::optional<int> Process::Wait(int timeout_ms) {
  if (pid_ <= 0) return std::nullopt;
  if (status_) return ExitCodeOf(*status_);
  int64_t deadline = NowMs() + timeout_ms;
  int pidfd = PidFd(pid_);
  for (;;) {
    int status = 0;
    // Asked before the deadline is looked at, so Wait(0) still collects a child that has already
    // ended.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    int left = Remaining(deadline);
    if (left == 0) break;
    if (pidfd >= 0) {
      // A pidfd becomes readable when its process ends, which wakes the wait at once.
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, left);
    } else {
      SleepMs(std::min(left, 5));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  if (!status_) return std::nullopt;
  return ExitCodeOf(*status_);
}

void Process::Signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

void Process::Kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Kept so that a Wait after Kill reports the end, 137 if the signal was what ended the child.
  status_ = status;
}

// Both pipes are read side by side, so a program that fills one of them is not stuck while the
// other is awaited. The code is -1 when the program did not start or did not end in time; in the
// latter case the Process's destructor deals with what still runs.
RunResult RunProgram(SpawnSpec setup, int timeout_ms) {
  RunResult result;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  setup.fds[1] = out[1];
  setup.fds[2] = err[1];
  // The write ends are closed here right after the start; a copy left open in this process would
  // keep the reads from ever seeing the end.
  Process p(setup);
  ::close(out[1]);
  ::close(err[1]);
  if (p.pid() < 0) {
    result.err = p.error();
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  int64_t deadline = NowMs() + timeout_ms;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // The pipes end when every holder of a write end has closed it, so a descendant that keeps one
  // open holds this loop until the deadline.
  while (open > 0 && Remaining(deadline) > 0) {
    if (::poll(fds, 2, Remaining(deadline)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll() skips a negative descriptor, so the closed pipe can stay in the array.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  std::optional<int> code = p.Wait(Remaining(deadline));
  result.code = code ? *code : -1;
  return result;
}

// Makes this process the new parent of descendants whose own parent ends, which is how
// TakeStrayChildren finds what a door left running.
void BecomeSubreaper() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string stat = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
    // The command name stands in parentheses and may hold spaces and parentheses itself, so the
    // last one counts: "42 (a) b) S 7" gives state S and parent 7.
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    // After ") ": the state, then the parent's pid.
    std::istringstream rest(stat.substr(close_paren + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

// A zombie is no stray: it has ended (a grandchild the door killed, handed
// to this subreaper) and only waits to be reaped.
bool HasEnded(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
         stat[close_paren + 2] == 'Z';
}

// Kills and reaps each child not in known, and returns "pid command" for those that were still
// running. Every Process the test still uses has to be in known, or it is killed as well.
std::vector<std::string> TakeStrayChildren(const std::vector<pid_t>& known) {
  std::vector<std::string> strays;
  for (pid_t pid : ChildrenOf(::getpid())) {
    if (std::find(known.begin(), known.end(), pid) != known.end()) continue;
    // The name is read before the kill, while /proc still has it.
    if (!HasEnded(pid)) strays.push_back(std::to_string(pid) + " " + CommandOf(pid));
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return strays;
}

// ---- telnet -------------------------------------------------------------------

namespace {
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
}  // namespace

// Splits the line's bytes into data and telnet commands. The state and the verb are kept between
// calls, so a command cut in two by a read is still recognised. With replies null, commands are
// dropped unanswered.
void TelnetDecoder::Decode(std::string_view wire, std::string* data, std::string* replies) {
  for (unsigned char c : wire) {
    switch (state_) {
      case State::kData:
        if (c == kIac) {
          state_ = State::kIac;
        } else {
          data->push_back(static_cast<char>(c));
        }
        break;
      case State::kIac:
        // A doubled 255 stands for one data byte of 255.
        if (c == kIac) {
          data->push_back(static_cast<char>(c));
          state_ = State::kData;
        } else if (c >= kWill && c <= kDont) {
          verb_ = c;
          state_ = State::kOption;
        } else if (c == kSb) {
          state_ = State::kSub;
        } else {
          ++commands_;
          state_ = State::kData;
        }
        break;
      case State::kOption:
        ++commands_;
        // An offer is accepted and a request refused: FF FB 18 is answered with FF FD 18, and FF
        // FD 18 with FF FC 18. WONT and DONT get no answer, which keeps two ends from answering
        // each other for ever.
        if (replies && verb_ == kWill) replies->append({char(kIac), char(kDo), char(c)});
        if (replies && verb_ == kDo) replies->append({char(kIac), char(kWont), char(c)});
        state_ = State::kData;
        break;
      case State::kSub:
        if (c == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        if (c == kSe) {
          ++commands_;
          state_ = State::kData;
        } else {
          // A 255 inside a subnegotiation that is not followed by SE does not end it.
          state_ = State::kSub;
        }
        break;
    }
  }
}

std::string TelnetEscape(std::string_view data) {
  std::string out;
  for (char c : data) {
    out.push_back(c);
    if (static_cast<uint8_t>(c) == kIac) out.push_back(c);
  }
  return out;
}

// ---- the caller ---------------------------------------------------------------

Caller::Caller(int fd, bool telnet) : fd_(fd), telnet_(telnet) {
  ::signal(SIGPIPE, SIG_IGN);  // a pty whose door is gone must not end the test
  // The flag belongs to the open file and not to the number, so duplicates of fd become
  // non-blocking too and their users must expect EAGAIN.
  if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

Caller::~Caller() {
  HangUp();
}

void Caller::HangUp() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Caller::Type(std::string_view keys) {
  TypeWire(telnet_ ? TelnetEscape(keys) : std::string(keys));
}

// Sends bytes as they are, so a test can put raw telnet commands on the line; Type doubles 255
// first.
void Caller::TypeWire(std::string_view wire) {
  if (fd_ < 0 || !WriteAll(fd_, wire)) ADD_FAILURE() << "the caller's line does not take bytes";
}

// True means the line may have more to give, even if this read brought nothing; false means
// silence for the whole time-out, an error or the end.
bool Caller::ReadSome(int timeout_ms) {
  if (fd_ < 0 || eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  if (r <= 0) return false;
  char buf[65536];
  ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    eof_ = true;  // end of file, or EIO from a pty whose other side closed
    return false;
  }
  std::string_view got(buf, n);
  wire_.append(got);
  if (telnet_) {
    std::string replies;
    decoder_.Decode(got, &data_, &replies);
    // Replies go out during the read, so the door's negotiation moves on while a test merely waits
    // for text.
    if (!replies.empty()) WriteAll(fd_, replies);
  } else {
    data_.append(got);
  }
  return true;
}

::testing::AssertionResult Caller::WaitFor(std::string_view text, int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    size_t at = data_.find(text, mark_);
    if (at != std::string::npos) {
      // The next wait starts behind this match, so one prompt cannot answer two waits: in "D:D:"
      // the mark goes to 2 and then to 4. A failed wait leaves the mark in place.
      mark_ = at + text.size();
      return ::testing::AssertionSuccess();
    }
    if (Remaining(deadline) == 0 || eof_ || fd_ < 0) break;
    if (watched_ && !watched_->running()) {
      // Whatever it sent before it ended is still read; then give up.
      if (!ReadSome(200)) break;
      continue;
    }
    // Waiting in slices of 200 ms lets a door's end be noticed long before the deadline. Wait(0)
    // collects it after a silent slice.
    if (!ReadSome(std::min(Remaining(deadline), 200)) && watched_) watched_->Wait(0);
  }
  std::string why = eof_ ? "line closed" : "time-out";
  if (watched_ && !watched_->running()) {
    why = "the door ended with code " + std::to_string(watched_->Wait(0).value_or(-1));
  }
  return ::testing::AssertionFailure() << "the caller never got \"" << Printable(text) << "\" ("
                                       << why << "); after the mark it got:\n"
                                       << Printable(std::string_view(data_).substr(mark_));
}

::testing::AssertionResult Caller::WaitClosed(int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  while (!eof_ && fd_ >= 0 && Remaining(deadline) > 0) ReadSome(Remaining(deadline));
  if (eof_) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the line did not close; last bytes:\n"
                                       << Printable(data_);
}

void Caller::Collect(int ms) {
  int64_t deadline = NowMs() + ms;
  while (Remaining(deadline) > 0 && !eof_) ReadSome(Remaining(deadline));
}

// ---- relay ----------------------------------------------------------------------

Relay::Relay(int program_fd, int line_fd, Options options)
    : program_fd_(program_fd), line_fd_(line_fd), options_(options) {
  ::fcntl(program_fd_, F_SETFL, ::fcntl(program_fd_, F_GETFL) | O_NONBLOCK);
  ::fcntl(line_fd_, F_SETFL, ::fcntl(line_fd_, F_GETFL) | O_NONBLOCK);
  // Started last, when both descriptors are already non-blocking; Run relies on that to serve both
  // directions from one thread.
  thread_ = std::thread([this] { Run(); });
}

Relay::~Relay() {
  // Run looks at stop_ on each turn, and its poll lasts 50 ms at most. Afterwards the program's
  // descriptor is closed here, while the line's is left to its owner.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (program_fd_ >= 0) ::close(program_fd_);
}

// done_ is polled because a thread's join() has no time-out; once it is set, the join is short.
bool Relay::Join(int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  while (!done_ && Remaining(deadline) > 0) SleepMs(5);
  if (!done_) return false;
  if (thread_.joinable()) thread_.join();
  return true;
}

// Also returns when the relay ends without a cut, and then gives false.
bool Relay::WaitCut(int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  while (!cut_ && !done_ && Remaining(deadline) > 0) SleepMs(5);
  return cut_;
}

// Moves bytes through two queues, one for each direction, and asks poll() for writing only where a
// queue holds something. An empty queue would otherwise make poll() return at once on each turn.
void Relay::Run() {
  std::string to_line, to_program;
  TelnetDecoder decoder;
  size_t since_nop = 0;
  bool program_open = true;
  while (!stop_) {
    pollfd fds[2] = {{program_fd_, 0, 0}, {line_fd_, 0, 0}};
    // A queue of 1 MiB stops further reads, so a slow line holds the program back as a real one
    // would.
    if (program_open && !cut_ && to_line.size() < (1 << 20)) fds[0].events |= POLLIN;
    if (!to_program.empty()) fds[0].events |= POLLOUT;
    if (to_program.size() < (1 << 20)) fds[1].events |= POLLIN;
    if (!to_line.empty()) fds[1].events |= POLLOUT;
    // The program's last bytes are still queued when it closes, so the loop ends only after the
    // line has taken them.
    if (!program_open && to_line.empty() && !cut_) break;  // the program is done
    if (cut_) fds[0].fd = -1;                              // held: the program side is left alone
    if (::poll(fds, 2, 50) < 0 && errno != EINTR) break;
    char buf[16384];
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(program_fd_, buf, sizeof buf);
      if (n > 0) {
        size_t take = static_cast<size_t>(n);
        // With cut_after 100, 90 bytes passed and 30 just read, 10 are forwarded and the other 20
        // are dropped. The count is of the program's own bytes, without doubled 255s and inserted
        // commands.
        if (to_line_ + take >= options_.cut_after) take = options_.cut_after - to_line_;
        for (size_t i = 0; i < take; ++i) {
          to_line.push_back(buf[i]);
          if (options_.telnet && static_cast<uint8_t>(buf[i]) == kIac) {
            to_line.push_back(buf[i]);
            ++escapes_;
          }
          // Checked after the doubling, so a command does not fall between the two halves of an
          // escaped 255.
          if (options_.telnet && options_.nop_every && ++since_nop >= options_.nop_every) {
            // What clients send unasked: NOP, a window size, an offer.
            static const std::string_view kCommands[] = {
                {"\xFF\xF1", 2}, {"\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0", 9}, {"\xFF\xFB\x18", 3}};
            to_line.append(kCommands[nops_ % 3]);
            ++nops_;
            since_nop = 0;
          }
        }
        to_line_ += take;
        if (to_line_ >= options_.cut_after && !options_.hang_up) {
          cut_ = true;  // from now on the program's bytes stay where they are
        } else if (to_line_ >= options_.cut_after) {
          // The hang-up: what is queued still goes, then the line is cut.
          fcntl(line_fd_, F_SETFL, fcntl(line_fd_, F_GETFL) & ~O_NONBLOCK);
          WriteAll(line_fd_, to_line);
          ::shutdown(line_fd_, SHUT_RDWR);
          ::close(program_fd_);
          program_fd_ = -1;
          cut_ = true;
          break;
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        program_open = false;
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(line_fd_, buf, sizeof buf);
      if (n > 0) {
        if (options_.telnet) {
          // The commands are removed on the way to the program, and the null argument means the
          // relay answers none of them.
          decoder.Decode(std::string_view(buf, n), &to_program, nullptr);
        } else {
          to_program.append(buf, n);
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;  // the line is gone
      }
    }
    if ((fds[1].revents & POLLOUT) && !to_line.empty()) {
      ssize_t n = WriteSome(line_fd_, to_line.data(), to_line.size());
      if (n > 0) to_line.erase(0, n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    if ((fds[0].revents & POLLOUT) && !to_program.empty()) {
      ssize_t n = WriteSome(program_fd_, to_program.data(), to_program.size());
      if (n > 0) to_program.erase(0, n);
      // A program that takes no more input loses these bytes, but the loop goes on so that its
      // remaining output still reaches the line.
      if (n < 0 && errno != EAGAIN && errno != EINTR) to_program.clear();
    }
  }
  // The line outlives the relay and is handed back in blocking mode.
  if (line_fd_ >= 0) ::fcntl(line_fd_, F_SETFL, ::fcntl(line_fd_, F_GETFL) & ~O_NONBLOCK);
  // Set last, since Join and WaitCut take it as the sign that the thread has finished its work.
  done_ = true;
}

bool SocketPair(int fds[2]) {
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
}

namespace {

std::pair<int, int> OpenLine() {
  int sv[2];
  if (!SocketPair(sv)) {
    ADD_FAILURE() << "no socket pair: " << std::strerror(errno);
    return {-1, -1};
  }
  return {sv[0], sv[1]};
}

// Input and output share one socket, as with a door on a caller's line.
SpawnSpec OnLine(SpawnSpec setup, int fd) {
  setup.fds[0] = setup.fds[1] = fd;
  return setup;
}

}  // namespace

StdioDoor::StdioDoor(SpawnSpec setup) : StdioDoor(std::move(setup), OpenLine()) {}

StdioDoor::StdioDoor(SpawnSpec setup, std::pair<int, int> line)
    : door(OnLine(std::move(setup), line.second)), caller(line.first) {
  // The door has its own copy by now. If this one stayed open, the caller would see no end of file
  // when the door exits.
  if (line.second >= 0) ::close(line.second);
  caller.Watch(&door);
  EXPECT_GT(door.pid(), 0) << door.error();
}

::testing::AssertionResult DescribeOneUpload(Caller& caller, std::string_view file,
                                             std::string_view description, std::string_view pause) {
  const std::string processing = "Processing file \"" + std::string(file) + "\"";
  // The order matters, as each wait searches behind the previous match: "D:" is looked for only
  // after the file's own processing line, and so cannot match text from before it. A step without
  // keys just moves the mark on.
  const std::pair<std::string_view, std::string> steps[] = {
      {"Press any key for upload stats : ", " "},
      {pause, " "},
      {processing, ""},
      {"D:", std::string(description) + "\r"},
      {"Leave a verbose description? [No]: ", "N"},
      {"Thank you for the file(s)", ""},
  };
  for (const auto& [prompt, keys] : steps) {
    if (::testing::AssertionResult came = caller.WaitFor(prompt); !came) return came;
    if (!keys.empty()) caller.Type(keys);
  }
  return ::testing::AssertionSuccess();
}

int ListenLoopback(int* port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one, which getsockname reads back after the bind; tests
  // running side by side do not collide.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return s;
}

int ListenUnix(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A path as long as the array is refused too, which leaves room for the closing zero that the
  // cleared struct supplies.
  if (path.size() >= sizeof a.sun_path) return -1;
  std::memcpy(a.sun_path, path.data(), path.size());
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Gives -1 both when nobody connects in time and when the accept fails.
int AcceptWithin(int listener, int timeout_ms) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectLoopback(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// ---- the BBS ------------------------------------------------------------------------

std::vector<std::string> ShareMounts() {
  std::vector<std::string> dirs;
  const char* v = std::getenv("QX_SHARE_MOUNTS");
  for (std::string rest = v ? v : ""; !rest.empty();) {
    // "a:b" gives a and b, "a::b" has an empty entry in the middle, and a colon at the end adds
    // none.
    size_t colon = rest.find(':');
    dirs.push_back(rest.substr(0, colon));
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return dirs;
}

std::string Bbs::Path(std::string_view relative) const {
  return root + "/" + std::string(relative);
}

std::string Bbs::area_dir(std::string_view area) const {
  return Path("FILES/" + std::string(area));
}

// Builds the base with the mkbbs program and then creates a file on disk for each listed entry
// that lacks one. On failure it records a test failure and still returns the Bbs.
Bbs MakeBbs(const std::string& root, const std::vector<std::string>& options,
            const std::string& mkbbs) {
  Bbs bbs{root, {}};
  for (size_t i = 0; i + 1 < options.size(); ++i) {
    // The word after --drive names the drive, so "--drive D" sets QUENDRIX_DRIVE_D to root. Set
    // before Inspect runs, as that passes bbs.env on.
    if (options[i] == "--drive") bbs.env["QUENDRIX_DRIVE_" + options[i + 1]] = root;
  }
  SpawnSpec setup;
  setup.argv = {mkbbs, "--root", root};
  setup.argv.insert(setup.argv.end(), options.begin(), options.end());
  RunResult made = RunProgram(setup);
  if (made.code != 0) {
    ADD_FAILURE() << "mkbbs failed (" << made.code << "): " << made.err;
    return bbs;
  }
  nlohmann::json areas = Inspect(bbs);
  if (areas.is_null()) return bbs;
  for (const auto& area : areas["areas"]) {
    nlohmann::json listing = Inspect(bbs, area["number"].get<int>());
    if (listing.is_null()) continue;
    std::string dir = area["AreaPath"].get<std::string>();
    if (dir.size() > 2 && dir[1] == ':') {  // on the mapped drive, its root
      dir = root + "/" + dir.substr(3);
      std::replace(dir.begin(), dir.end(), '\\', '/');
    }
    for (const auto& e : listing["entries"]) {
      std::string name = e["FileName"].get<std::string>();
      // Listed names are padded with blanks: "SMALL   .TXT" becomes SMALL.TXT.
      name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
      if (fs::exists(dir + name)) continue;
      // The filler has the listed size in blocks of 128 bytes, so 24 blocks give 3072 bytes.
      WriteFile(dir + name, std::string(static_cast<size_t>(e["Blocks"].get<int>()) * 128, 'x'));
    }
  }
  return bbs;
}

bool InstallTransfer(const Bbs& bbs, const std::string& program) {
  std::error_code ec;
  fs::copy_file(program, bbs.hslink(), fs::copy_options::overwrite_existing, ec);
  // copy_file carries over the source's permissions, so the mode is set here to make the copy
  // executable.
  return !ec && ::chmod(bbs.hslink().c_str(), 0755) == 0;
}

bool InstallTransferScript(const Bbs& bbs, std::string_view script) {
  return WriteFile(bbs.hslink(), script, 0755);
}

// Without an area it gives the list of areas, with one that area's listing. On failure the test
// failure is already recorded and the result is null, which callers have to check before indexing.
nlohmann::json Inspect(const Bbs& bbs, std::optional<int> area, const std::string& qxinspect) {
  SpawnSpec setup;
  setup.argv = {qxinspect, bbs.root, "--json"};
  setup.env = bbs.env;
  if (area) {
    setup.argv.push_back("--area");
    setup.argv.push_back(std::to_string(*area));
  }
  RunResult r = RunProgram(setup);
  if (r.code != 0) {
    ADD_FAILURE() << "qxinspect --json failed (" << r.code << "): " << r.err;
    return nullptr;
  }
  // With exceptions off, bad input gives a discarded value instead of a throw, so the program's
  // output can be shown in the failure.
  nlohmann::json j = nlohmann::json::parse(r.out, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    ADD_FAILURE() << "qxinspect gave no JSON:\n" << r.out;
    return nullptr;
  }
  return j;
}

// Records no failure itself; the exit code and output are left for the test to judge.
RunResult CheckBase(const Bbs& bbs, const std::string& qxinspect) {
  SpawnSpec setup;
  setup.argv = {qxinspect, bbs.root, "--check"};
  setup.env = bbs.env;
  return RunProgram(setup);
}

// Keeps the console log, transcript and DSZLOG inside work, so each test has its own. The
// directory must exist, since the child changes into it before the exec. The line is not set here:
// StdioDoor or the test adds descriptors, and without them the door gets /dev/null.
SpawnSpec DoorSpec(const Bbs& bbs, const std::string& work, int area, const std::string& door) {
  SpawnSpec setup;
  setup.argv = {door, bbs.root, std::to_string(area), "1", "38400"};
  setup.env = bbs.env;
  setup.env["QUENDRIX_CONSOLE"] = work + "/console.log";
  setup.env["QUENDRIX_TRANSCRIPT"] = work + "/transcript";
  setup.env["DSZLOG"] = work + "/DSZLOG.TXT";
  setup.cwd = work;
  return setup;
}

}  // namespace qx::e2e
