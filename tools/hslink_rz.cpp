// hslink_rz: the transfer program for Linux systems, over lrzsz's rz
// (ZMODEM receive).  Installed as HSLINK.EXE and run by the door as
//
//   HSLINK.EXE -U<receive dir> -P<port> [further options]
//
// -U names the receive directory, as a DOS path through the QUENDRIX_DRIVE_*
// settings or as a host path; -P the port, whose QUENDRIX_COM<port> setting
// names the caller's line (stdio, fd:N, a device or unix:PATH; default stdio; under the
// door's relay it reads stdio).  Further options are accepted and ignored.
//
// rz (/usr/bin/rz) receives into a private staging directory (mode 0700)
// inside the receive directory, with the sender's directories dropped and
// absolute or "../" names refused (-R).  Each file rz completed is given a
// unique upper-case 8.3 name derived from the sender's (NAME~1.EXT and on
// when the name is taken in the receive directory, whatever its case) and
// moved in without ever replacing a file.  One DSZLOG line per file, when
// DSZLOG is set, in DSZ's layout: H for a file received, E for a file that
// was not completed, L when the line was lost meanwhile.
//
// Nothing half-received reaches the receive directory.  rz names each file
// as it starts it ("Receiving: NAME" on its -v log), and ZMODEM receives one
// file after another: when rz ends with success every file is complete;
// otherwise the last file it started is the incomplete one (a failure after
// its last byte counts it as incomplete too) and is deleted with the staging
// directory.  A staging directory that a killed run left behind is swept by
// the next run (each run holds a lock on its own).  A sender's name with a
// line end in it is matched in rz's log by its part before the line end, so
// a complete file is kept, under its safe 8.3 name; rz's log, printed when
// it failed, shows every control byte of a sender's name as \xNN.
// SIGHUP and SIGTERM are passed on to rz.  The exit code is
// rz's (128 + the signal when one ended it), or 1 when nothing could start.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hslink_common.h"
#include "platform/caller_line.h"
#include "platform/posix/files/host_dos.h"
#include "platform/posix/host/host_machine.h"
#include "platform/posix/host/host_settings.h"
#include "platform/posix/line/host_caller_line.h"
#include "platform/posix/line/line_codec.h"
#include "platform/posix/process/child_spawn.h"
#include "platform/posix/process/child_wait.h"
#include "platform/posix/process/line_relay.h"

extern char** environ;

namespace qx {
namespace {

using namespace hslink;  // NOLINT: the tools' shared part

constexpr char kRz[] = "/usr/bin/rz";

volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_terminate = 0;

void OnHangup(int) {
  g_hangup = 1;
}
void OnTerminate(int) {
  g_terminate = 1;
}

// The caller's line as the door knows it: the same settings, the same port
// rule (-P0 is COM1, ports past COM8 have none).
bool FindCallerLine(int port, qx::CallerLine* line) {
  HostEnvironment env;
  Settings settings;
  std::string error;
  if (!LoadSettings(env, BbsLayoutNames(), &settings, &error) ||
      !qx::CallerLine::Open(settings, port, /*baud=*/1, line, &error)) {
    Complain(error);
    return false;
  }
  return true;
}

unsigned LineSpeed(int fd) {
  struct termios t;
  if (fd < 0 || !::isatty(fd) || tcgetattr(fd, &t) != 0) return 0;
  static const struct {
    speed_t code;
    unsigned bps;
  } kSpeeds[] = {{B300, 300},       {B1200, 1200},     {B2400, 2400},    {B4800, 4800},
                 {B9600, 9600},     {B19200, 19200},   {B38400, 38400},  {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}, {B460800, 460800}};
  speed_t s = cfgetospeed(&t);
  for (const auto& k : kSpeeds) {
    if (k.code == s) return k.bps;
  }
  return 0;
}

// The stand-in's own signal flags, as the wait for rz reads them.
class FlagSignals final : public Signals {
 public:
  bool HangupSeen() override { return g_hangup != 0; }
  int TerminateRequest() override { return g_terminate ? SIGTERM : 0; }
};

// Waits for rz, relaying when `relay` is given; returns its exit code.
int WaitForRz(pid_t pid, LineRelay* relay, Signals& signals) {
  int status = WaitForChild(pid, relay, signals);
  if (status < 0) return 1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct RzRun {
  int code = 1;
  std::string log;  // rz's -v output
  unsigned bps = 0;
};

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, r);
  return out;
}

RzRun RunRz(const std::string& staging, const qx::CallerLine& line, const StartSignals& start) {
  RzRun run;
  SpawnRequest req;
  req.file = kRz;
  req.args = {"-v", "-R", "-u", "-E", "-b"};
  for (char** e = environ; e && *e; ++e) req.env.emplace_back(*e);
  req.cwd = staging;
  req.start = &start;
  int log_fd = memfd_create("rz-log", MFD_CLOEXEC);
  req.stderr_fd = log_fd;
  int pair[2] = {-1, -1};
  bool on_stdio = line.in_fd() == STDIN_FILENO && line.out_fd() == STDOUT_FILENO;
  run.bps = LineSpeed(line.in_fd());
  bool relayed = line.relayed();
  if (relayed) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return run;
    req.stdio_fd = pair[1];
  } else if (!on_stdio) {
    req.stdio_fd = line.in_fd();
  }
  pid_t pid = 0;
  int err = SpawnChild(req, &pid);
  if (pair[1] >= 0) ::close(pair[1]);
  if (err != 0) {
    Complain(std::string("cannot run rz: ") + std::strerror(err));
  } else if (relayed) {
    FlagSignals signals;
    LineRelay relay(line, pair[0], signals);
    run.code = WaitForRz(pid, &relay, signals);
  } else {
    FlagSignals signals;
    run.code = WaitForRz(pid, nullptr, signals);
  }
  if (pair[0] >= 0) ::close(pair[0]);
  if (log_fd >= 0) {
    run.log = ReadAll(log_fd);
    ::close(log_fd);
  }
  return run;
}

// How a name reads in rz's log, which ends a line at CR or LF: a sender's
// name with a line end in it is matched by its part before.
std::string LogKey(const std::string& name) {
  return name.substr(0, name.find_first_of("\r\n"));
}

// The names rz started, in order, from its "Receiving: NAME" lines.
std::vector<std::string> StartedNames(const std::string& log) {
  static const std::string kTag = "Receiving: ";
  std::vector<std::string> names;
  for (size_t at = log.find(kTag); at != std::string::npos; at = log.find(kTag, at)) {
    at += kTag.size();
    size_t end = log.find_first_of("\r\n", at);
    names.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return names;
}

std::vector<std::string> StagedFiles(const std::string& staging) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(staging, ec)) {
    if (e.is_regular_file() && !e.is_symlink()) {
      files.push_back(std::filesystem::relative(e.path(), staging).string());
    }
  }
  return files;
}

// Moves the completed files in and logs every file.
void TakeFiles(const std::string& staging, const std::string& dir, const std::string& given,
               const RzRun& run, int64_t elapsed_ms) {
  std::vector<std::string> started = StartedNames(run.log);
  std::set<std::string> complete(started.begin(), started.end());
  if (run.code != 0 && !started.empty()) complete.erase(started.back());
  std::vector<std::string> staged = StagedFiles(staging);
  // Logged in the order rz took them; anything it did not name comes last.
  auto rank = [&](const std::string& f) {
    auto it = std::find(started.begin(), started.end(), LogKey(f));
    return it - started.begin();
  };
  std::stable_sort(staged.begin(), staged.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  uint64_t total = 0;
  for (const std::string& f : staged) total += std::filesystem::file_size(staging + "/" + f);
  uint64_t cps = elapsed_ms > 0 ? total * 1000 / elapsed_ms : total;
  std::set<std::string> taken = TakenNames(dir);
  for (const std::string& f : staged) {
    std::string from = staging + "/" + f;
    uint64_t size = std::filesystem::file_size(from);
    bool done = run.code == 0 || complete.count(LogKey(f)) ||
                complete.count(LogKey(f.substr(f.find_last_of('/') + 1)));
    std::string name = done ? MoveIn(from, f, dir, &taken) : "";
    if (!name.empty()) {
      LogLine('H', size, run.bps, cps, StoredName(given, name));
    } else {
      LogLine(g_hangup ? 'L' : 'E', size, run.bps, cps, StoredName(given, Candidate(f, 0)));
    }
  }
}

// rz's log carries the sender's names as they came: every byte that is
// not printable ASCII (escape sequences, C1 controls, CR) is shown as \xNN,
// so that none reaches the sysop's terminal as a control.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n' || (c >= 0x20 && c < 0x7F && c != '\\')) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

constexpr char kStagingPrefix[] = ".hslink-";

// The staging directory is held by a lock on it for the whole run; one
// whose lock can be taken belongs to a run that was killed, and goes with
// what it holds.
void SweepStaleStaging(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, kStagingPrefix, sizeof kStagingPrefix - 1) != 0) continue;
    int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      std::filesystem::remove_all(dir + "/" + e->d_name, ec);
    }
    ::close(fd);
  }
  ::closedir(d);
}

// A new staging directory, locked while this run lasts; -1 on failure.
int MakeStaging(const std::string& dir, std::string* path) {
  *path = dir + "/" + kStagingPrefix + "XXXXXX";
  if (::mkdtemp(path->data()) == nullptr) return -1;
  int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) return fd;
  if (fd >= 0) ::close(fd);
  ::rmdir(path->c_str());
  return -1;
}

void Install(int sig, void (*fn)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Hosts that run doors with 2>&1 give the transfer program the caller's
// line as its standard error too: then nothing of ours (rz's log, our
// complaints) may go there, or it would land on the caller's screen in the
// middle of the protocol.
void KeepStderrOffTheLine(const qx::CallerLine& line) {
  if (!line.IsCallers(STDERR_FILENO)) return;
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
}

constexpr const char* kHelp =
    "usage: hslink_rz -U<receive dir> -P<port> [options]\n"
    "\n"
    "The BBS's transfer program (install it as HSLINK.EXE): receives the caller's\n"
    "ZMODEM upload with rz into the receive directory (a host path, or a DOS path\n"
    "through the QUENDRIX_DRIVE_<letter> drive map) under upper-case 8.3 names, and\n"
    "logs each file in DSZLOG.  The caller's line is QUENDRIX_COM<port> (stdio when\n"
    "unset).  Further options are accepted and ignored.\n"
    "\n"
    "Exit codes: rz's own (0 when all was received), 128 + N when signal N ended\n"
    "rz, 1 when nothing could start (a usage error, no caller's line, no receive\n"
    "directory).\n";

int Main(int argc, char** argv) {
  if (AnsweredHelpOrVersion(argc, argv, "hslink_rz", kHelp)) return 0;
  Options o;
  bool parsed = ParseOptions(argc, argv, &o);
  qx::CallerLine line;
  bool have_line = FindCallerLine(o.port, &line);
  KeepStderrOffTheLine(line);
  if (!have_line) return 1;
  if (!parsed) {
    Complain("usage: HSLINK -U<receive dir> -P<port> [options]");
    return 1;
  }
  std::string dir;
  if (!ReceiveDirectory(o.receive, &dir)) return 1;
  SweepStaleStaging(dir);
  std::string tmpl;
  int staging_lock = MakeStaging(dir, &tmpl);
  if (staging_lock < 0) {
    Complain("cannot make a staging directory in " + dir + ": " + std::strerror(errno));
    return 1;
  }
  StartSignals signals = StartSignals::Record();  // rz gets these
  Install(SIGHUP, OnHangup);
  Install(SIGTERM, OnTerminate);
  Install(SIGCHLD, SIG_DFL);  // rz's exit code is needed, whatever the host set
  int64_t start = MonotonicMs();
  RzRun run = RunRz(tmpl, line, signals);
  TakeFiles(tmpl, dir, o.receive, run, MonotonicMs() - start);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  ::close(staging_lock);
  if (run.code != 0 && !run.log.empty()) std::fputs(Printable(run.log).c_str(), stderr);
  return run.code;
}

}  // namespace
}  // namespace qx

int main(int argc, char** argv) {
  return qx::Main(argc, argv);
}
