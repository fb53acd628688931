// What the end-to-end tests of the built programs share: temporary
// directories, child processes with chosen descriptors and environment, the
// caller's end of a line (reads with time-outs, waits for texts, keeps every
// byte), a telnet-aware relay between a caller-side program and the line, a
// sample BBS made by mkbbs, and the inspector's JSON.
//
// Units: times in milliseconds; every wait has a time-out (kWaitMs unless
// given), so a broken door fails its test instead of hanging the suite.
// Programs are found in the build tree (QX_BUILD_DIR).  Only processes
// started here are ever signalled, each by its pid.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qx::e2e {

// One wait's limit: generous, for sanitizer builds on a loaded machine.
constexpr int kWaitMs = 60000;

// A program of the build tree: "quendrix", "tools/mkbbs", ...
std::string BuildPath(std::string_view relative);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "e2e");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);  // empty when missing
bool WriteFile(const std::string& path, std::string_view bytes, int mode = 0644);
std::string RandomBytes(size_t n, uint32_t seed);  // reproducible

// ---- child processes ------------------------------------------------------

struct SpawnSpec {
  std::vector<std::string> argv;           // argv[0] is the program's path
  std::map<std::string, std::string> env;  // set over this process's environment
  std::vector<std::string> unset;          // removed from it (exact names)
  bool clean_quendrix_env = true;          // drop inherited QUENDRIX_* and DSZLOG
  std::map<int, int> fds;                  // child's fd -> this process's fd; the rest closed
  std::string cwd;                         // empty: this process's
  bool new_session = false;                // setsid()
  int controlling_tty = -1;                // with new_session: this child fd becomes the ctty
};

// Exit code as a shell gives it: the status, or 128 + the signal.
int ExitCodeOf(int wait_status);

class Process {
 public:
  Process() = default;
  // Starts the program; on failure pid() is -1 and error() says why.
  explicit Process(const SpawnSpec& setup);
  ~Process();  // a child still running is killed (SIGKILL) and reaped
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }
  const std::string& error() const { return error_; }
  // Waits for the end and reaps; the exit code, or nullopt on time-out.
  std::optional<int> Wait(int timeout_ms = kWaitMs);
  void Signal(int sig);  // only while it runs
  void Kill();           // SIGKILL and reap

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string error_;
};

struct RunResult {
  int code = -1;  // -1: did not start or did not end in time (then killed)
  std::string out, err;
};
// Runs a program to its end with stdin from /dev/null, collecting its output.
RunResult RunProgram(SpawnSpec setup, int timeout_ms = kWaitMs);

// Orphans of the programs this test starts are re-parented to this process,
// so that a grandchild left behind shows up as a child here.
void BecomeSubreaper();
// The children of a process, from /proc (zombies included).
std::vector<pid_t> ChildrenOf(pid_t parent);
// Children of this process other than `known`: each is killed and reaped,
// and their pids and command names are returned, for a test to report.
std::vector<std::string> TakeStrayChildren(const std::vector<pid_t>& known = {});

// ---- the caller's end of a line ---------------------------------------------

// Decodes the telnet stream a server sends, as a client does: IAC IAC is one
// 0xFF, commands and subnegotiations are taken out (and counted).
class TelnetDecoder {
 public:
  // Appends the data bytes; appends the client's answers to option requests
  // (DO for the server's WILL, WONT for its DO) to `replies`.
  void Decode(std::string_view wire, std::string* data, std::string* replies);
  int commands() const { return commands_; }

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac } state_ = State::kData;
  uint8_t verb_ = 0;
  int commands_ = 0;
};
std::string TelnetEscape(std::string_view data);  // 0xFF doubled

class Caller {
 public:
  // Takes ownership of fd (a socket, a pty master or a device).  With
  // telnet, what arrives is decoded and what is typed is escaped.
  explicit Caller(int fd, bool telnet = false);
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  void Type(std::string_view keys);      // the caller's bytes (escaped on telnet)
  void TypeWire(std::string_view wire);  // raw line bytes
  // Reads until `text` appears behind the mark, then moves the mark past it.
  ::testing::AssertionResult WaitFor(std::string_view text, int timeout_ms = kWaitMs);
  // Reads until the far end closes (end of file or EIO).
  ::testing::AssertionResult WaitClosed(int timeout_ms = kWaitMs);
  // Reads what arrives within `ms` (for checks that something did not come).
  void Collect(int ms);
  void HangUp();  // closes the descriptor
  // Waits give up early once this process has ended (a door that died).
  void Watch(Process* door) { watched_ = door; }

  const std::string& received() const { return data_; }  // decoded
  const std::string& wire() const { return wire_; }      // as it came
  size_t mark() const { return mark_; }
  int fd() const { return fd_; }
  bool closed() const { return eof_; }

 private:
  bool ReadSome(int timeout_ms);  // false: nothing came in time, or end of file
  int fd_;
  bool telnet_;
  TelnetDecoder decoder_;
  std::string data_, wire_;
  size_t mark_ = 0;
  bool eof_ = false;
  Process* watched_ = nullptr;
};

// Carries bytes between a caller-side program's descriptor and the line in a
// thread of its own, as a telnet client would when `telnet`: 0xFF doubled
// towards the line, a telnet command put in every `nop_every` bytes (IAC
// NOP, a NAWS subnegotiation, IAC WILL TERMINAL-TYPE in turn), and the
// line's escapes and commands taken out towards the program.  With `cut_after`, once that many
// program bytes went to the line it hangs up: the line is shut down in both
// directions and the program's descriptor is closed; or, without
// `hang_up`, it only stops carrying the program's bytes (the transfer
// stalls, the line stays up) until it is destroyed.  Ends when the program
// closes its side (the line then stays open for the dialogue) or at a cut.
class Relay {
 public:
  struct Options {
    bool telnet = false;
    size_t nop_every = 0;
    size_t cut_after = SIZE_MAX;
    bool hang_up = true;
  };
  // Owns program_fd; borrows line_fd.
  Relay(int program_fd, int line_fd, Options options);
  ~Relay();
  // Waits for the relay's end; false on time-out.
  bool Join(int timeout_ms = kWaitMs);
  // Waits until `cut_after` bytes went; false on time-out.
  bool WaitCut(int timeout_ms = kWaitMs);
  size_t to_line() const { return to_line_; }  // program bytes carried, before escaping
  size_t escapes() const { return escapes_; }  // 0xFF bytes doubled
  size_t nops() const { return nops_; }        // commands put in
  bool cut() const { return cut_; }

 private:
  void Run();
  int program_fd_, line_fd_;
  Options options_;
  std::atomic<bool> stop_{false}, done_{false};
  std::atomic<size_t> to_line_{0}, escapes_{0}, nops_{0};
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

// A connected pair of stream sockets (both close-on-exec).
bool SocketPair(int fds[2]);

// A program (the door) started with the caller's line on its stdin and
// stdout: one end of a socket pair for it, the other for `caller`, who
// watches it.  A failed socket pair or start is a test failure (then
// door.pid() is -1 and door.error() says why).
class StdioDoor {
 public:
  explicit StdioDoor(SpawnSpec setup);
  StdioDoor(const StdioDoor&) = delete;
  StdioDoor& operator=(const StdioDoor&) = delete;

  Process door;
  Caller caller;

 private:
  StdioDoor(SpawnSpec setup, std::pair<int, int> line);  // caller's end, door's end
};

// The caller's part of a session with one upload, from the stats prompt
// on: the stats key, the pause key (the pause prompt ending in `pause`),
// `description` for `file` ("Processing file" names it) and no extended
// description.  Succeeds once the door has thanked the caller.
::testing::AssertionResult DescribeOneUpload(Caller& caller, std::string_view file,
                                             std::string_view description,
                                             std::string_view pause = "press any key");
// A listening TCP socket on 127.0.0.1 and a free port; -1 on failure.
int ListenLoopback(int* port);
// A listening Unix-domain stream socket at path; -1 on failure.
int ListenUnix(const std::string& path);
// Accepts one connection within the time-out; -1 on failure.
int AcceptWithin(int listener, int timeout_ms = kWaitMs);
// Connects to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(int port);

// The directories of one network file system mounted more than once, as
// QX_SHARE_MOUNTS names them ("A:B", set by scripts/harden share); empty
// when it is not set.
std::vector<std::string> ShareMounts();

// ---- a sample BBS -----------------------------------------------------------

struct Bbs {
  std::string root;  // BBS_PATH (a host path)
  // Settings every program run on it gets: the drive map of a BBS whose
  // records hold DOS paths (mkbbs --drive X maps X: to the root).
  std::map<std::string, std::string> env;
  std::string Path(std::string_view relative) const;
  std::string receive() const { return Path("TEMP/2"); }
  std::string hslink() const { return Path("HSLINK/HSLINK.EXE"); }
  std::string area_dir(std::string_view area) const;  // "GENERAL", "GIFS", "UTILS", "SYSOP"
};

// Writes a BBS with mkbbs into `root` (mkbbs options may follow), then makes
// any file its sample listings name that is missing, so that a fresh tree
// passes --check.
Bbs MakeBbs(const std::string& root, const std::vector<std::string>& options = {},
            const std::string& mkbbs = BuildPath("tools/mkbbs"));
// Installs a program (copied) or a script text as the BBS's HSLINK.EXE.
bool InstallTransfer(const Bbs& bbs, const std::string& program);
bool InstallTransferScript(const Bbs& bbs, std::string_view script);

// qxinspect BBS_PATH [--area N] --json, parsed; a null value on failure.
nlohmann::json Inspect(const Bbs& bbs, std::optional<int> area = std::nullopt,
                       const std::string& qxinspect = BuildPath("tools/qxinspect"));
// qxinspect BBS_PATH --check.
RunResult CheckBase(const Bbs& bbs, const std::string& qxinspect = BuildPath("tools/qxinspect"));

// The door's command line and settings for a session on `bbs`, working in
// `work` (its current directory: HSLINK.$$1, the swap file), with its
// console log, transcript and DSZLOG there:
//   work/console.log   the local screen's text
//   work/transcript    every byte sent to the caller, before the line codec
//   work/DSZLOG.TXT    the transfer log
// The caller's line is not set: add fds and QUENDRIX_COM1 as needed.
SpawnSpec DoorSpec(const Bbs& bbs, const std::string& work, int area = 0,
                   const std::string& door = BuildPath("quendrix"));

}  // namespace qx::e2e
