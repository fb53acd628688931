// The built door on real caller lines, as a BBS host gives them: a socket
// pair on stdio, a pty pair made by socat (the door on one device path, the
// caller on the other), and a TCP socket with the telnet option, inherited
// on fd 5 or given as stdin and stdout, the caller being Debian's telnet
// client run on a pty of its own; and a Unix-domain socket of the host's
// that the door connects to (unix:PATH).
// Each session has two files waiting in the receive directory and a
// transfer program (a script) that ends with code 3; the caller describes
// both files.  Then the hang-ups: the far end closes, or the host sends
// SIGHUP, while the first description is being typed; the door still enters
// both files, with the fixed hang-up description, and ends with code 3.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace qx::e2e {
namespace {

constexpr char kHangupText[] = "Uploaded via HS\\Link and QUENDRIX - hungup after transfer";
constexpr int kTransferCode = 3;
// The pause prompt holds 0xFF twice: the line must carry both unchanged.
constexpr char kPausePrompt[] = "\\x03\\x05[Hit a key\\xFF\\xFFnow\\x03\\x05]";
constexpr char kPauseShown[] = "Hit a key\xFF\xFFnow";

// kTelnetOnStdio: the telnet client's connection handed to the door as its
// stdin and stdout, as inetd-style hosts do, with QUENDRIX_COM1=stdio,telnet.
enum class Transport { kStdioSocket, kSocatPty, kTelnetClient, kTelnetOnStdio, kUnixSocket };
enum class Ending { kDescribed, kFarEndCloses, kSighup };

struct Case {
  const char* name;
  Transport transport;
  Ending ending;
};

bool Telnet(Transport t) {
  return t == Transport::kTelnetClient || t == Transport::kTelnetOnStdio;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string PrintCase(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// One session's caller line and whatever stands at the far end of it.
class Line {
 public:
  // Prepares the line; the door's side is added to `door`.
  ::testing::AssertionResult Open(Transport t, const TempDir& dir, SpawnSpec* door) {
    transport_ = t;
    switch (t) {
      case Transport::kStdioSocket: {
        int sv[2];
        if (!SocketPair(sv)) return ::testing::AssertionFailure() << "socketpair";
        caller_ = std::make_unique<Caller>(sv[0]);
        door_end_ = sv[1];
        door->fds[0] = door->fds[1] = sv[1];
        return ::testing::AssertionSuccess();
      }
      case Transport::kSocatPty:
        return OpenSocat(dir, door);
      case Transport::kUnixSocket:
        listener_ = ListenUnix(dir / "node1.sock");
        if (listener_ < 0) return ::testing::AssertionFailure() << "no Unix-domain listener";
        door->env["QUENDRIX_COM1"] = "unix:" + (dir / "node1.sock");
        return ::testing::AssertionSuccess();
      case Transport::kTelnetClient:
      case Transport::kTelnetOnStdio:
        return OpenTelnet(door);
    }
    return ::testing::AssertionFailure();
  }

  // After the door started: this process lets go of the door's end, or
  // takes the door's connection to the host's socket.
  ::testing::AssertionResult DoorStarted() {
    if (door_end_ >= 0) ::close(door_end_);
    door_end_ = -1;
    if (listener_ < 0) return ::testing::AssertionSuccess();
    int accepted = AcceptWithin(listener_, kWaitMs);
    if (accepted < 0) return ::testing::AssertionFailure() << "the door never connected";
    caller_ = std::make_unique<Caller>(accepted);
    return ::testing::AssertionSuccess();
  }

  // The far end goes away: the caller's socket closes, socat (which holds
  // the pty's master side and keeps its slave open itself) ends, or the
  // telnet client is killed.
  void CloseFarEnd() {
    switch (transport_) {
      case Transport::kStdioSocket:
      case Transport::kUnixSocket:
        caller_->HangUp();
        break;
      case Transport::kSocatPty:
        peer_.Signal(SIGTERM);
        peer_.Wait();
        break;
      case Transport::kTelnetClient:
      case Transport::kTelnetOnStdio:
        peer_.Kill();
        break;
    }
  }

  Caller& caller() { return *caller_; }
  Process& peer() { return peer_; }

  ~Line() {
    if (door_end_ >= 0) ::close(door_end_);
    if (listener_ >= 0) ::close(listener_);
  }

 private:
  ::testing::AssertionResult OpenSocat(const TempDir& dir, SpawnSpec* door) {
    std::string a = dir / "ttyA", b = dir / "ttyB";
    SpawnSpec setup;
    setup.argv = {"/usr/bin/socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b};
    peer_ = Process(setup);
    if (peer_.pid() < 0) return ::testing::AssertionFailure() << peer_.error();
    // socat makes both links before it relays; wait for them.
    for (int i = 0; i < kWaitMs / 10; ++i) {
      struct stat st;
      if (::stat(a.c_str(), &st) == 0 && ::stat(b.c_str(), &st) == 0) break;
      ::usleep(10000);
    }
    int fd = ::open(b.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return ::testing::AssertionFailure() << "socat's pty " << b << " never came";
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    caller_ = std::make_unique<Caller>(fd);
    door->env["QUENDRIX_COM1"] = a;
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult OpenTelnet(SpawnSpec* door) {
    int port = 0;
    int listener = ListenLoopback(&port);
    if (listener < 0) return ::testing::AssertionFailure() << "no loopback listener";
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      ::close(listener);
      return ::testing::AssertionFailure() << "openpty";
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    SpawnSpec setup;
    // -8: an 8-bit path (BINARY both ways); -E: no escape character.
    setup.argv = {"/usr/bin/telnet", "-8", "-E", "127.0.0.1", std::to_string(port)};
    setup.fds = {{0, slave}, {1, slave}, {2, slave}};
    setup.new_session = true;
    setup.controlling_tty = 0;
    setup.env["TERM"] = "ansi";
    peer_ = Process(setup);
    ::close(slave);
    caller_ = std::make_unique<Caller>(master);
    if (peer_.pid() < 0) {
      ::close(listener);
      return ::testing::AssertionFailure() << peer_.error();
    }
    int accepted = AcceptWithin(listener, kWaitMs);
    ::close(listener);
    if (accepted < 0) return ::testing::AssertionFailure() << "telnet never connected";
    door_end_ = accepted;
    if (transport_ == Transport::kTelnetOnStdio) {
      door->fds[0] = door->fds[1] = accepted;
      door->env["QUENDRIX_COM1"] = "stdio,telnet";
    } else {
      door->fds[5] = accepted;
      door->env["QUENDRIX_COM1"] = "fd:5,telnet";
    }
    return ::testing::AssertionSuccess();
  }

  Transport transport_ = Transport::kStdioSocket;
  std::unique_ptr<Caller> caller_;
  Process peer_;
  int door_end_ = -1;
  int listener_ = -1;
};

class TransportTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    bbs_ = MakeBbs(dir_ / "bbs", {"--pause-prompt", kPausePrompt});
    ASSERT_TRUE(InstallTransferScript(bbs_, "#!/bin/sh\nexit 3\n"));
    ASSERT_TRUE(WriteFile(bbs_.receive() + "/ALPHA.TXT", RandomBytes(3000, 1)));
    ASSERT_TRUE(WriteFile(bbs_.receive() + "/BETA.ZIP", RandomBytes(70000, 2)));
    entries_before_ = Inspect(bbs_, 0)["entries"].size();
  }

  std::string Diagnostics() {
    return "\n--- console log:\n" + ReadFile(dir_ / "console.log") + "\n--- door stderr:\n" +
           ReadFile(dir_ / "door.err");
  }

  TempDir dir_{"transport"};
  Bbs bbs_;
  size_t entries_before_ = 0;
};

TEST_P(TransportTest, SessionEndsWithTheTransferCode) {
  const Case& c = GetParam();
  Line line;
  SpawnSpec door = DoorSpec(bbs_, dir_.path());
  ASSERT_TRUE(line.Open(c.transport, dir_, &door));
  int err = ::open((dir_ / "door.err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  door.fds[2] = err;
  Process quendrix(door);
  ::close(err);
  ASSERT_GT(quendrix.pid(), 0) << quendrix.error();
  ASSERT_TRUE(line.DoorStarted()) << Diagnostics();
  Caller& caller = line.caller();
  caller.Watch(&quendrix);

  ASSERT_TRUE(caller.WaitFor("Press any key for upload stats : ")) << Diagnostics();
  if (Telnet(c.transport)) {
    // One 0xFF typed: the client sends IAC IAC, the door must take one key
    // from it.  Two keys would also pass the pause prompt, and the Enter
    // typed for that prompt would then meet the first description.
    caller.Type("\xFF");
  } else {
    caller.Type(" ");
  }
  ASSERT_TRUE(caller.WaitFor(kPauseShown)) << Diagnostics();
  size_t after_pause = caller.mark();
  caller.Type("\r");
  ASSERT_TRUE(caller.WaitFor("Processing file \"ALPHA.TXT\"")) << Diagnostics();
  ASSERT_TRUE(caller.WaitFor("D:")) << Diagnostics();

  if (c.ending == Ending::kFarEndCloses) line.CloseFarEnd();
  if (c.ending == Ending::kSighup) quendrix.Signal(SIGHUP);
  if (c.ending == Ending::kDescribed) {
    caller.Type("The first file");
    ASSERT_TRUE(caller.WaitFor("The first file")) << Diagnostics();
    size_t prompts = 0;
    std::string_view seen = std::string_view(caller.received()).substr(after_pause);
    for (size_t at = seen.find("D:"); at != std::string_view::npos; at = seen.find("D:", at + 1)) {
      ++prompts;
    }
    EXPECT_EQ(prompts, 1u) << "a description prompt was answered by a key the caller never typed";
    caller.Type("\r");
    ASSERT_TRUE(caller.WaitFor("Leave a verbose description? [No]: ")) << Diagnostics();
    caller.Type("Y");
    ASSERT_TRUE(caller.WaitFor("1:"));
    caller.Type("Verbose line one\r");
    ASSERT_TRUE(caller.WaitFor("2:"));
    caller.Type("\r");
    ASSERT_TRUE(caller.WaitFor("Successful.")) << Diagnostics();
    ASSERT_TRUE(caller.WaitFor("Processing file \"BETA.ZIP\""));
    ASSERT_TRUE(caller.WaitFor("D:"));
    caller.Type("The second file\r");
    ASSERT_TRUE(caller.WaitFor("Leave a verbose description? [No]: "));
    caller.Type("\r");
    ASSERT_TRUE(caller.WaitFor("Thank you for the file(s), SAMPLE CALLER!")) << Diagnostics();
  }

  std::optional<int> code = quendrix.Wait();
  ASSERT_TRUE(code.has_value()) << "the door did not end" << Diagnostics();
  EXPECT_EQ(*code, kTransferCode) << Diagnostics();
  EXPECT_NE(ReadFile(dir_ / "console.log").find("Exiting with ERRORLEVEL 3 at "), std::string::npos)
      << Diagnostics();

  // What the door sent (its transcript, before the line codec) is what the
  // caller's terminal shows: byte for byte on the plain lines; inside the
  // telnet client's own messages, 0xFF single, on the telnet line.
  std::string transcript = ReadFile(dir_ / "transcript");
  EXPECT_NE(transcript.find(kPauseShown), std::string::npos);
  // After a hang-up the line takes nothing more: the caller has a prefix.
  if (Telnet(c.transport) && c.ending != Ending::kFarEndCloses) {
    caller.WaitClosed();
    std::string shown = caller.received();
    if (c.ending == Ending::kDescribed) {
      EXPECT_NE(shown.find(transcript), std::string::npos)
          << "the telnet client did not show what the door sent";
    }
    EXPECT_NE(shown.find(kPauseShown), std::string::npos);
  } else if (!Telnet(c.transport) && !caller.closed()) {
    if (c.ending == Ending::kDescribed) {
      ASSERT_GT(transcript.size(), 16u);
      EXPECT_TRUE(caller.WaitFor(transcript.substr(transcript.size() - 16)));
      EXPECT_EQ(caller.received(), transcript);
    } else {
      caller.Collect(200);
      EXPECT_EQ(caller.received(), transcript.substr(0, caller.received().size()));
    }
  }

  nlohmann::json area = Inspect(bbs_, 0);
  ASSERT_FALSE(area.is_null());
  ASSERT_EQ(area["entries"].size(), entries_before_ + 2);
  const auto& newest = area["entries"][0];
  const auto& first = area["entries"][1];
  EXPECT_EQ(first["FileName"], "ALPHA   .TXT");
  EXPECT_EQ(newest["FileName"], "BETA    .ZIP");
  if (c.ending == Ending::kDescribed) {
    EXPECT_EQ(first["Description"], "The first file");
    EXPECT_EQ(first["verbose"], nlohmann::json::array({"Verbose line one"}));
    EXPECT_EQ(newest["Description"], "The second file");
    EXPECT_EQ(newest["VerbosePointer"], -1);
  } else {
    for (const auto& e : {first, newest}) {
      EXPECT_EQ(e["Description"], kHangupText);
      EXPECT_EQ(e["VerbosePointer"], -1);
    }
  }
  EXPECT_EQ(ReadFile(bbs_.area_dir("GENERAL") + "/BETA.ZIP"), RandomBytes(70000, 2));
  RunResult check = CheckBase(bbs_);
  EXPECT_EQ(check.code, 0) << check.out;
  line.peer().Kill();
  EXPECT_EQ(TakeStrayChildren(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TransportTest,
    ::testing::Values(Case{"StdioSocket", Transport::kStdioSocket, Ending::kDescribed},
                      Case{"SocatPty", Transport::kSocatPty, Ending::kDescribed},
                      Case{"TelnetClient", Transport::kTelnetClient, Ending::kDescribed},
                      Case{"StdioSocketClosed", Transport::kStdioSocket, Ending::kFarEndCloses},
                      Case{"SocatPtyClosed", Transport::kSocatPty, Ending::kFarEndCloses},
                      Case{"TelnetClientKilled", Transport::kTelnetClient, Ending::kFarEndCloses},
                      Case{"StdioSocketSighup", Transport::kStdioSocket, Ending::kSighup},
                      Case{"SocatPtySighup", Transport::kSocatPty, Ending::kSighup},
                      Case{"TelnetClientSighup", Transport::kTelnetClient, Ending::kSighup},
                      Case{"TelnetOnStdio", Transport::kTelnetOnStdio, Ending::kDescribed},
                      Case{"TelnetOnStdioKilled", Transport::kTelnetOnStdio, Ending::kFarEndCloses},
                      Case{"UnixSocket", Transport::kUnixSocket, Ending::kDescribed},
                      Case{"UnixSocketClosed", Transport::kUnixSocket, Ending::kFarEndCloses},
                      Case{"UnixSocketSighup", Transport::kUnixSocket, Ending::kSighup}),
    PrintCase);

}  // namespace
}  // namespace qx::e2e
