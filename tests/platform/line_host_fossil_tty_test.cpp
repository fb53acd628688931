// HostFossil on terminals and on stdio: raw mode set at Init and put back
// at Deinit, bytes passed untranslated, a stalled pty never blocks the door,
// and the stdio transport in a child whose fds 0 and 1 are a socket, pipes
// or a pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "line_fixture.h"
#include "platform/posix/line/host_fossil.h"
#include "platform/posix/line/line_port.h"

namespace qx {
namespace {

// A pty: the master (the caller's side) and the slave's path.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    slave = ::ptsname(master);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
  }
};

TEST(HostFossilTerminal, DevicePathIsRawWhileInitialisedAndPutBackAfter) {
  Pty pty;
  int probe = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);  // to look at the settings
  ASSERT_GE(probe, 0);
  struct termios before;
  ASSERT_EQ(::tcgetattr(probe, &before), 0);
  ::cfsetspeed(&before, B2400);
  ASSERT_EQ(::tcsetattr(probe, TCSANOW, &before), 0);
  LineSignals sig;
  Driver d(pty.slave + ",utf8", sig);
  HostFossil& f = d.fossil;

  ASSERT_EQ(f.Init(0), kFossilSignature);
  EXPECT_EQ(std::string(f.DriverIdent(0)),
            "QUENDRIX line driver: " + pty.slave + " (terminal), utf8");
  struct termios raw;
  ASSERT_EQ(::tcgetattr(probe, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(::cfgetospeed(&raw), static_cast<speed_t>(B2400));

  // No translation either way, no echo by the terminal.
  TransmitAll(f, "one\ntwo\r\n\xB0");
  f.Drain();
  EXPECT_EQ(Take(pty.master, 1000, 20), "one\ntwo\r\n\u2591");
  ASSERT_EQ(::write(pty.master, "ab\r\x03", 4), 4);
  EXPECT_EQ(ReceiveAll(f), "ab\r\x03");
  EXPECT_EQ(Take(pty.master, 50, 20), "");
  EXPECT_EQ(f.Status(0), kFossilCarrier);  // a pty reports no DCD: not a lost carrier

  f.Deinit(0);
  struct termios after;
  ASSERT_EQ(::tcgetattr(probe, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  ::close(probe);
}

TEST(HostFossilTerminal, HangUpOfThePtyLosesCarrier) {
  Pty pty;
  LineSignals sig;
  Driver d(pty.slave, sig);
  HostFossil& f = d.fossil;
  ASSERT_EQ(f.Init(0), kFossilSignature);
  EXPECT_EQ(f.Status(0), kFossilCarrier);
  ::close(pty.master);
  pty.master = -1;
  EXPECT_FALSE(f.Status(0) & kFossilCarrier);
  EXPECT_EQ(f.WaitFd(), -1);
}

// An inherited, blocking pty whose caller stops reading: the door goes on,
// the descriptor stays blocking, and the carrier goes after the stall time.
TEST(HostFossilTerminal, StalledInheritedTerminalNeverBlocks) {
  Pty pty;
  int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  int flags = ::fcntl(slave, F_GETFL);
  ASSERT_EQ(flags & O_NONBLOCK, 0);
  LineSignals sig;
  constexpr int64_t kStallMs = 200;
  {
    Driver d("fd:" + std::to_string(slave), sig, std::chrono::milliseconds(kStallMs));
    HostFossil& f = d.fossil;
    ASSERT_EQ(f.Init(0), kFossilSignature);
    TransmitAll(f, "hello\r\n");
    EXPECT_EQ(Take(pty.master, 1000, 20), "hello\r\n");
    int64_t start = MonotonicMs();
    std::string block(16384, 'p');
    while (f.Status(0) & kFossilCarrier) {
      ASSERT_LT(MonotonicMs() - start, 3000);
      TransmitAll(f, block);
      f.Drain();
      if (f.WantsWrite()) {
        ASSERT_NE(f.OutputFd(), slave);  // written through its own non-blocking open
      }
    }
    EXPECT_GE(MonotonicMs() - start, kStallMs);
    EXPECT_EQ(::fcntl(slave, F_GETFL), flags);
  }
  ::close(slave);
}

// A device path that is a link to one end of a pty pair that socat relays;
// the relay's end is a hang-up.
TEST(HostFossilTerminal, SocatPtyPairAsDevicePath) {
  if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "no socat";
  char dir_template[] = "/tmp/qx_line_XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  std::string door_end = dir + "/door", caller_end = dir + "/caller";
  pid_t socat = ::fork();
  if (socat == 0) {
    std::string a = "pty,raw,echo=0,link=" + door_end;
    std::string b = "pty,raw,echo=0,link=" + caller_end;
    ::execl("/usr/bin/socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 300 && (::access(door_end.c_str(), F_OK) != 0 ||
                              ::access(caller_end.c_str(), F_OK) != 0);
       ++i) {
    ::usleep(10000);
  }
  int caller = ::open(caller_end.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(caller, 0);
  LineSignals sig;
  Driver d(door_end, sig);
  HostFossil& f = d.fossil;
  ASSERT_EQ(f.Init(0), kFossilSignature);
  EXPECT_EQ(std::string(f.DriverIdent(0)), "QUENDRIX line driver: " + door_end + " (terminal)");
  TransmitAll(f, "ping\r\n");
  EXPECT_EQ(Take(caller, 2000, 20), "ping\r\n");
  ASSERT_EQ(::write(caller, "pong\r", 5), 5);
  EXPECT_EQ(ReceiveAll(f), "pong\r");
  ::kill(socat, SIGTERM);
  int status = 0;
  ::waitpid(socat, &status, 0);
  EXPECT_FALSE(f.Status(0) & kFossilCarrier);
  f.Restore();
  ::close(caller);
  ::unlink(door_end.c_str());
  ::unlink(caller_end.c_str());
  ::rmdir(dir.c_str());
}

// The child runs the driver on stdio and answers one line: its ident, then
// what it received in brackets; it exits 0 when it then sees the hang-up.
int StdioChild() {
  LineSignals sig;
  Driver d("stdio", sig);
  HostFossil& f = d.fossil;
  if (f.Init(0) != kFossilSignature) return 2;
  TransmitAll(f, std::string(f.DriverIdent(0)) + "\r\n");
  std::string got;
  for (int64_t end = MonotonicMs() + 5000; got.find('\r') == std::string::npos;) {
    if (MonotonicMs() > end) return 3;
    uint16_t s = f.Status(0);
    if (s & kFossilDataWaiting) got.push_back(static_cast<char>(f.Receive(0)));
    if (!(s & kFossilCarrier)) return 4;
    ::usleep(1000);
  }
  TransmitAll(f, "[" + got + "]\n");
  f.Drain();
  for (int64_t end = MonotonicMs() + 5000; f.Status(0) & kFossilCarrier;) {
    if (MonotonicMs() > end) return 5;
    ::usleep(1000);
  }
  return 0;
}

// Starts StdioChild with fds 0 and 1 set up by wire(); gives its pid.
pid_t StartChild(int in, int out) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    for (int fd = 3; fd < 64; ++fd) ::close(fd);
    ::_exit(StdioChild());
  }
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(HostFossilStdio, SocketPipesAndPty) {
  struct Case {
    const char* kind;
    const char* ident;
  } cases[] = {
      {"socket", "QUENDRIX line driver: stdio (socket)"},
      {"pipe", "QUENDRIX line driver: stdio (pipe)"},
      {"terminal", "QUENDRIX line driver: stdio (terminal)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    int to_door = -1, from_door = -1;  // the caller's ends
    pid_t pid;
    std::string kind = c.kind;
    if (kind == "socket") {
      int sv[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      pid = StartChild(sv[1], sv[1]);
      ::close(sv[1]);
      to_door = from_door = sv[0];
    } else if (kind == "pipe") {
      int in[2], out[2];
      ASSERT_EQ(::pipe(in), 0);
      ASSERT_EQ(::pipe(out), 0);
      pid = StartChild(in[0], out[1]);
      ::close(in[0]);
      ::close(out[1]);
      to_door = in[1];
      from_door = out[0];
    } else {
      Pty pty;
      int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
      pid = StartChild(slave, slave);
      ::close(slave);
      to_door = from_door = pty.master;
      pty.master = -1;
    }
    std::string want = std::string(c.ident) + "\r\n";
    std::string got = Take(from_door, 3000, 20);
    ASSERT_EQ(::write(to_door, "abc\r", 4), 4);
    want += "[abc\r]\n";
    for (int i = 0; i < 50 && got.size() < want.size(); ++i) got += Take(from_door, 100, 20);
    EXPECT_EQ(got, want);
    if (kind == "socket") {
      ::shutdown(to_door, SHUT_WR);
    } else {
      ::close(to_door);
      if (to_door == from_door) from_door = -1;
    }
    EXPECT_EQ(Reap(pid), 0);
    if (from_door >= 0) ::close(from_door);
  }
}

}  // namespace
}  // namespace qx
