// HostFossil on real sockets: queueing and draining, input, the carrier
// rules, telnet and utf8 on the wire, the transcript tap.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "line_fixture.h"
#include "platform/posix/line/host_fossil.h"
#include "platform/posix/line/line_port.h"

namespace qx {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

void Put(int fd, std::string_view bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct SocketPair {
  int mine = -1, far = -1;
  SocketPair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    mine = sv[0];
    far = sv[1];
  }
  ~SocketPair() {
    if (mine >= 0) ::close(mine);
    CloseFar();
  }
  void CloseFar() {
    if (far >= 0) ::close(far);
    far = -1;
  }
  std::string Setup(const char* options = "") const {
    return "fd:" + std::to_string(mine) + options;
  }
};

// The driver set up on one end of a socket pair; the caller's end is
// sp.far.  Tests that time the stall choose it; the others never reach it.
struct SocketLine {
  explicit SocketLine(const char* options = "",
                      std::chrono::milliseconds stall = std::chrono::minutes(1))
      : d(sp.Setup(options), sig, stall) {
    EXPECT_EQ(d.fossil.Init(0), kFossilSignature);
  }
  SocketPair sp;
  LineSignals sig;
  Driver d;
};

TEST(HostFossil, QueuesOutputUntilDrainOrLineEndAndReadsInput) {
  SocketPair sp;
  LineSignals sig;
  Driver d(sp.Setup(), sig);
  HostFossil& f = d.fossil;
  int flags = ::fcntl(sp.mine, F_GETFL);
  ASSERT_EQ(f.Init(0), kFossilSignature);
  EXPECT_EQ(std::string(f.DriverIdent(0)), "QUENDRIX line driver: " + sp.Setup() + " (socket)");
  EXPECT_EQ(f.WaitFd(), sp.mine);

  TransmitAll(f, std::string(1000, 'x'));
  EXPECT_EQ(Take(sp.far), "");  // queued, no write yet
  EXPECT_TRUE(f.WantsWrite());
  f.Drain();
  EXPECT_EQ(Take(sp.far), std::string(1000, 'x'));
  EXPECT_FALSE(f.WantsWrite());
  TransmitAll(f, "line\r\n");
  EXPECT_EQ(Take(sp.far), "line\r\n");  // a finished line goes at once

  EXPECT_EQ(f.Status(0), kFossilCarrier);
  Put(sp.far, "hi\xFF\r");
  EXPECT_EQ(ReceiveAll(f), "hi\xFF\r");
  EXPECT_EQ(f.Status(0), kFossilCarrier);
  EXPECT_EQ(::fcntl(sp.mine, F_GETFL), flags);  // the shared flags are untouched

  TransmitAll(f, "bye");
  f.Deinit(0);
  EXPECT_EQ(Take(sp.far), "bye");  // sent before letting go
  EXPECT_EQ(f.Status(0), 0);
  EXPECT_EQ(::fcntl(sp.mine, F_GETFD) >= 0, true);  // an inherited descriptor stays open
}

TEST(HostFossil, CarrierIsLostForGoodAndQueuedBytesDropped) {
  struct Case {
    const char* name;
    std::function<void(SocketPair&, LineSignals&)> hang_up;
  } cases[] = {
      {"far end closed", [](SocketPair& sp, LineSignals&) { sp.CloseFar(); }},
      {"far end stops sending", [](SocketPair& sp, LineSignals&) { ::shutdown(sp.far, SHUT_WR); }},
      {"SIGHUP", [](SocketPair&, LineSignals& sig) { sig.hangup = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketLine line;
    auto& [sp, sig, d] = line;
    HostFossil& f = d.fossil;
    if (sp.far >= 0) Put(sp.far, "k");
    EXPECT_EQ(ReceiveAll(f), "k");
    if (sp.far >= 0) Put(sp.far, "z");
    c.hang_up(sp, sig);
    ::usleep(1000);
    uint16_t status = f.Status(0);
    EXPECT_FALSE(status & kFossilCarrier);
    if (!sig.hangup) {
      EXPECT_EQ(status, kFossilDataWaiting);  // what came before the hang-up is kept
      EXPECT_EQ(f.Receive(0), 'z');
    }
    sig.hangup = false;
    EXPECT_FALSE(f.Status(0) & kFossilCarrier);  // stays lost
    EXPECT_EQ(f.WaitFd(), -1);                   // nothing left to wait on
    TransmitAll(f, "dropped\r\n");
    EXPECT_FALSE(f.WantsWrite());
    if (sp.far >= 0) {
      EXPECT_EQ(Take(sp.far), "");
    }
  }
}

// A TCP connection reset by the caller (ECONNRESET), and a write into it.
TEST(HostFossil, ConnectionResetLosesCarrier) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(listener, 1);
  int caller = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int door = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  LineSignals sig;
  {
    Driver d("fd:" + std::to_string(door), sig);
    HostFossil& f = d.fossil;
    ASSERT_EQ(f.Init(0), kFossilSignature);
    struct linger hard = {1, 0};
    ::setsockopt(caller, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(caller);  // RST
    ::usleep(20000);
    TransmitAll(f, "anyone there?\r\n");
    EXPECT_FALSE(f.Status(0) & kFossilCarrier);
  }
  ::close(door);
}

// Fills the line until the far end takes no more and the driver's own
// buffer is full.
void Choke(HostFossil& f) {
  for (size_t i = 0; i < (size_t{64} << 20) && f.TransmitRoom(0); ++i) f.Transmit(0, 'q');
  ASSERT_FALSE(f.TransmitRoom(0));
  ASSERT_TRUE(f.WantsWrite());
}

TEST(HostFossil, CallerWhoStopsReadingCountsAsGoneAfterTheStallTime) {
  constexpr int64_t kStallMs = 300;
  SocketLine line("", std::chrono::milliseconds(kStallMs));
  auto& [sp, sig, d] = line;
  HostFossil& f = d.fossil;
  Choke(f);
  int64_t start = MonotonicMs();
  // A slow caller who keeps taking bytes keeps the line.
  while (MonotonicMs() - start < 2 * kStallMs) {
    ::usleep(50000);
    ASSERT_FALSE(Take(sp.far).empty());
    ASSERT_TRUE(f.Status(0) & kFossilCarrier);
    Choke(f);
  }
  // One who takes nothing: the carrier goes after the stall time, not before.
  int64_t stopped = MonotonicMs();
  while (f.Status(0) & kFossilCarrier) {
    ASSERT_LT(MonotonicMs() - stopped, 5 * kStallMs);
    ::usleep(10000);
  }
  EXPECT_GE(MonotonicMs() - stopped, kStallMs - 60);
  EXPECT_FALSE(f.WantsWrite());
  // Ending does not wait on that caller any more: not another stall time.
  int64_t before_end = MonotonicMs();
  f.Restore();
  EXPECT_LT(MonotonicMs() - before_end, kStallMs);
}

// At the end the queue normally gets the whole stall time to go out; not
// after a hang-up, and only a short while once the program was asked to end.
TEST(HostFossil, EndingWithAStalledCallerAfterSignals) {
  struct Case {
    const char* name;
    bool hangup;
    int terminate;
    int64_t min_ms, max_ms;
  } cases[] = {
      // Bounds far from the stall time of a minute, with room for a loaded
      // machine.
      {"SIGHUP", true, 0, 0, 1000},
      {"SIGTERM", false, 15, 1900, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketLine line;
    auto& [sp, sig, d] = line;
    HostFossil& f = d.fossil;
    Choke(f);
    sig.hangup = c.hangup;
    sig.terminate = c.terminate;
    int64_t start = MonotonicMs();
    f.Restore();
    int64_t took = MonotonicMs() - start;
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
  }
}

// The receive buffer is bounded: however much the caller has sent, the
// driver holds at most kReceiveBuffer of it and leaves the rest in the
// kernel; a telnet caller whose answers pile up is not read either.  What
// the program takes makes room again, and every byte comes through in order.
TEST(HostFossil, FullBuffersLeaveTheLineUnread) {
  const struct {
    const char* name;
    const char* options;
    std::string unit;
    size_t program_bytes;  // per unit
  } cases[] = {
      {"plain", "", "abcdefgh", 8},
      {"telnet, each command answered", ",telnet",
       "\xFF\xFD\x2A"
       "ab",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketLine line(c.options);
    auto& [sp, sig, d] = line;
    HostFossil& f = d.fossil;
    Take(sp.far, 200);
    std::string sent;
    while (sent.size() < 60000) sent += c.unit;
    ASSERT_EQ(::write(sp.far, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    for (int i = 0; i < 50; ++i) f.Status(0);
    int unread = 0;
    ASSERT_EQ(::ioctl(sp.mine, FIONREAD, &unread), 0);
    EXPECT_GE(sent.size() - static_cast<size_t>(unread), 1u);
    // Line bytes read: as many as make a full buffer of program bytes.
    size_t full = LinePort::kReceiveBuffer / c.program_bytes * c.unit.size();
    EXPECT_LE(sent.size() - static_cast<size_t>(unread), full + c.unit.size());
    std::string got;
    int64_t end = MonotonicMs() + 5000;
    size_t want = sent.size() / c.unit.size() * c.program_bytes;
    while (got.size() < want && MonotonicMs() < end) {
      if (f.Status(0) & kFossilDataWaiting) got.push_back(static_cast<char>(f.Receive(0)));
      Take(sp.far);  // the caller takes the answers meanwhile
    }
    ASSERT_EQ(got.size(), want);
    EXPECT_EQ(got.substr(0, 4), c.program_bytes == 8 ? "abcd" : "abab");
  }
}

// Output has gone out once the caller has taken it from the kernel too; a
// caller who takes none of it for the stall time is gone.
TEST(HostFossil, OutputIsOutWhenTheCallerHasReadIt) {
  constexpr int64_t kStallMs = 300;
  SocketLine line("", std::chrono::milliseconds(kStallMs));
  auto& [sp, sig, d] = line;
  HostFossil& f = d.fossil;
  TransmitAll(f, "prompt: ");
  EXPECT_FALSE(f.TransmitEmpty(0));  // queued, then in the socket unread
  EXPECT_FALSE(f.TransmitEmpty(0));
  EXPECT_EQ(Take(sp.far, 1000), "prompt: ");
  EXPECT_TRUE(f.TransmitEmpty(0));

  TransmitAll(f, "unread");
  int64_t start = MonotonicMs();
  while (!f.TransmitEmpty(0)) {
    ASSERT_LT(MonotonicMs() - start, 10 * kStallMs);
    ::usleep(10000);
  }
  EXPECT_GE(MonotonicMs() - start, kStallMs - 60);
  EXPECT_FALSE(f.Status(0) & kFossilCarrier);
}

TEST(HostFossil, TelnetAndUtf8OnTheWire) {
  SocketLine line(",telnet,utf8");
  auto& [sp, sig, d] = line;
  HostFossil& f = d.fossil;
  EXPECT_EQ(std::string(f.DriverIdent(0)),
            "QUENDRIX line driver: " + sp.Setup() + " (socket), telnet, utf8");
  EXPECT_EQ(Take(sp.far, 1000), "\xFF\xFB\x01\xFF\xFB\x03");  // character mode offered
  TransmitAll(f, "\xC9\xCD\xBB\r\n");
  EXPECT_EQ(Take(sp.far), "\u2554\u2550\u2557\r\n");
  // A command split across two reads, an answer owed, CR NUL, UTF-8.
  Put(sp.far, "a\xFF");
  f.Status(0);
  Put(sp.far, "\xFD\x00"s + "\xC3\xA9\r\0"s);
  EXPECT_EQ(ReceiveAll(f), "a\x82\r");
  EXPECT_EQ(Take(sp.far, 1000), "\xFF\xFB\x00"s);  // WILL BINARY
}

TEST(HostFossil, TelnetEscapesIacOut) {
  SocketLine line(",telnet");
  auto& [sp, sig, d] = line;
  HostFossil& f = d.fossil;
  Take(sp.far, 1000);
  TransmitAll(f, "\xFF\xFE\r\n");
  EXPECT_EQ(Take(sp.far), "\xFF\xFF\xFE\r\n");
}

TEST(HostFossil, TranscriptGetsTheProgramsBytesBeforeTheCodec) {
  SocketPair sp;
  LineSignals sig;
  int tap[2];
  ASSERT_EQ(::pipe(tap), 0);
  {
    Driver d(sp.Setup(",telnet,utf8"), sig);
    HostFossil& f = d.fossil;
    f.SetTranscript(tap[1]);
    ASSERT_EQ(f.Init(0), kFossilSignature);
    TransmitAll(f, "\xFF\xC4 ok");
  }  // destruction sends and flushes
  EXPECT_EQ(Take(tap[0]), "\xFF\xC4 ok");
  std::string line = Take(sp.far);
  EXPECT_NE(line.find("\u00A0\u2500 ok"), std::string::npos) << line;
  ::close(tap[0]);
  ::close(tap[1]);
}

// The driver serves the caller's port and no other (a line that cannot be
// opened is refused before, by the caller's line itself).
TEST(HostFossil, PortsThatCannotBeUsed) {
  LineSignals sig;
  SocketPair sp;
  CallerLine local;
  const struct {
    const char* name;
    const CallerLine* line;
    uint16_t port;
    const char* error;
  } cases[] = {
      {"another port", nullptr, 1, "COM2: not the caller's line"},
      {"beyond the ports", nullptr, 8, "COM9: no such port"},
      {"a local session", &local, 0, "COM1: not the caller's line"},
  };
  CallerLine socket_line = LineFor(sp.Setup());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFossil f(c.line ? *c.line : socket_line, sig);
    EXPECT_EQ(f.Status(c.port), 0);  // not initialised: nothing opened yet
    EXPECT_NE(f.Init(c.port), kFossilSignature);
    EXPECT_EQ(f.error(), c.error);
    EXPECT_EQ(f.Status(c.port), 0);
    EXPECT_EQ(f.Receive(c.port), 0);
    f.Transmit(c.port, 'x');
    EXPECT_EQ(f.WaitFd(), -1);
  }
  EXPECT_EQ(Take(sp.far), "");
}

}  // namespace
}  // namespace qx
