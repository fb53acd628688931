// The relay on the caller's two kinds of line: a socket (sent to without
// waiting) and a pair of blocking pipes on stdio (written in pieces a pipe
// takes after it polled writable).  Megabytes go both ways at once, 0xFF
// escaped on the line and plain towards the child, and every byte arrives
// in order.  Then its bounds: whichever side stops taking bytes (the
// caller's output, the child's input, or the caller's output while it asks
// for telnet answers) pushes the sender back within a small, fixed amount,
// and once it takes bytes again everything held arrives, complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "line_fixture.h"
#include "platform/posix/process/line_relay.h"

namespace qx {
namespace {

// Index 0 and each ninth byte after it are 0xFF, so the escaping is met throughout the data. The
// others follow i * seed plus a term that grows by one per 1024 bytes, so blocks that change
// places do not look alike: with seed 7, byte 1 is 7 but byte 1025 is 8.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 9 == 0 ? 0xFF : i * seed + (i >> 10));
  return s;
}

// Doubles each 0xFF, as telnet carries it in data: 01 FF 02 becomes 01 FF FF 02. The test uses it
// both for what the caller sends and for what it must receive.
std::string Escaped(const std::string& data) {
  std::string out;
  for (char c : data) {
    out += c;
    if (c == '\xFF') out += c;
  }
  return out;
}

void WriteAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

std::string ReadCount(int fd, size_t want) {
  std::string got;
  char buf[8192];
  while (got.size() < want) {
    // The request is capped at what is still wanted, so the result never exceeds `want`. End of
    // file or an error gives a shorter string instead.
    ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Pipes in place of the test's own fds 0 and 1 for a while, as a host that
// runs the door on pipes gives them.
class PipesOnStdio {
 public:
  PipesOnStdio(int in, int out) : saved_in_(dup(0)), saved_out_(dup(1)) {
    dup2(in, 0);
    dup2(out, 1);
  }
  ~PipesOnStdio() {
    dup2(saved_in_, 0);
    dup2(saved_out_, 1);
    close(saved_in_);
    close(saved_out_);
  }

 private:
  int saved_in_, saved_out_;
};

TEST(LineRelayTest, MovesMegabytesBothWaysOnASocketAndOnPipes) {
  const std::string up = Pattern(3 << 20, 7), down = Pattern(2 << 20, 13);
  for (bool socket_line : {true, false}) {
    SCOPED_TRACE(socket_line ? "socket" : "pipes");
    int caller_side_in, caller_side_out, door_in, door_out;
    int pair[2], to_door[2], to_caller[2];
    if (socket_line) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      caller_side_in = caller_side_out = pair[0];
      door_in = door_out = pair[1];
    } else {
      ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
      ASSERT_EQ(pipe2(to_caller, O_CLOEXEC), 0);
      caller_side_out = to_door[1];
      door_in = to_door[0];
      door_out = to_caller[1];
      caller_side_in = to_caller[0];
    }
    std::unique_ptr<PipesOnStdio> stdio;
    if (!socket_line) stdio = std::make_unique<PipesOnStdio>(door_in, door_out);
    CallerLine line =
        LineFor((socket_line ? "fd:" + std::to_string(door_in) : "stdio") + ",telnet");
    int child[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, child), 0);
    LineSignals sig;
    std::string child_got, caller_got;
    {
      LineRelay relay(line, child[0], sig);
      std::atomic<bool> child_done{false};
      std::thread caller_writer([&] { WriteAll(caller_side_out, Escaped(up)); });
      std::thread caller_reader(
          [&] { caller_got = ReadCount(caller_side_in, Escaped(down).size()); });
      std::thread child_thread([&] {
        std::thread reader([&] { child_got = ReadCount(child[1], up.size()); });
        WriteAll(child[1], down);
        reader.join();
        shutdown(child[1], SHUT_WR);
        child_done = true;
      });
      std::vector<pollfd> fds;
      for (int pass = 0; !child_done && pass < 1000000; ++pass) {
        fds.clear();
        relay.AddPollFds(&fds);
        poll(fds.data(), fds.size(), 100);
        relay.Service(fds);
      }
      relay.Finish(5000);
      child_thread.join();
      caller_writer.join();
      caller_reader.join();
    }
    stdio.reset();
    EXPECT_TRUE(child_got == up) << child_got.size() << " of " << up.size();
    EXPECT_TRUE(caller_got == Escaped(down)) << caller_got.size();
    std::set<int> open_fds = {caller_side_in, caller_side_out, door_in,
                              door_out,       child[0],        child[1]};
    for (int fd : open_fds) close(fd);
  }
}

// A telnet line on a socket pair and a child's socket pair, the relay
// served on a thread of its own until the bed goes.  A caller that never
// reads again is given up after kStallMs, not a minute.
struct RelayBed {
  static constexpr int64_t kStallMs = 5000;
  RelayBed() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, child), 0);
    caller_line = LineFor("fd:" + std::to_string(line[1]) + ",telnet");
    relay = std::make_unique<LineRelay>(caller_line, child[0], sig, kStallMs);
    loop = std::thread([this] {
      std::vector<pollfd> fds;
      while (!stop) {
        fds.clear();
        relay->AddPollFds(&fds);
        poll(fds.data(), fds.size(), 20);
        relay->Service(fds);
      }
    });
  }
  ~RelayBed() {
    stop = true;
    loop.join();
    relay.reset();
    for (int fd : {line[0], line[1], child[0], child[1]}) close(fd);
  }
  int caller() const { return line[0]; }
  int child_end() const { return child[1]; }

  int line[2], child[2];
  CallerLine caller_line;
  LineSignals sig;
  std::unique_ptr<LineRelay> relay;
  std::atomic<bool> stop{false};
  std::thread loop;
};

// Writes `chunk` again and again into fd until it takes nothing for 300 ms
// (held) or 64 MiB went in (never held); what went in is kept in *sent.
bool FloodUntilHeld(int fd, const std::string& chunk, std::string* sent) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (sent->size() < (64u << 20)) {
    ssize_t n = write(fd, chunk.data(), chunk.size());
    if (n > 0) {
      sent->append(chunk, 0, static_cast<size_t>(n));
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 300) == 0) return true;
  }
  return false;
}

// A caller who is gone, or a line that could not be opened, leaves the
// child's output read and dropped and its input shut: the child finishes.
TEST(LineRelayTest, ACallerWhoIsGoneLetsTheChildFinish) {
  for (bool closed_before : {false, true}) {
    SCOPED_TRACE(closed_before ? "the line closed before the relay" : "the caller hung up");
    int line[2], child[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, child), 0);
    CallerLine caller_line = LineFor("fd:" + std::to_string(line[1]) + ",telnet");
    close(line[closed_before ? 1 : 0]);
    LineSignals sig;
    LineRelay relay(caller_line, child[0], sig);
    std::atomic<bool> done{false};
    std::string child_got = "not yet";
    std::thread child_thread([&] {
      WriteAll(child[1], Pattern(1 << 20, 3));
      child_got = Take(child[1], 20000);  // until the end of its input
      done = true;
    });
    std::vector<pollfd> fds;
    for (int64_t end = MonotonicMs() + 5000; !done && MonotonicMs() < end;) {
      fds.clear();
      relay.AddPollFds(&fds);
      poll(fds.data(), fds.size(), 20);
      relay.Service(fds);
    }
    EXPECT_TRUE(done);
    shutdown(child[1], SHUT_RDWR);  // a child held for ever is let go, to fail
    child_thread.join();
    EXPECT_EQ(child_got, "");
    close(line[closed_before ? 0 : 1]);
    close(child[0]);
    close(child[1]);
  }
}

// The telnet data a caller's escaped bytes stand for (a last half of an
// escape not yet).
std::string Unescaped(const std::string& wire) {
  std::string out;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '\xFF' && ++i == wire.size()) break;
    out += wire[i];
  }
  return out;
}

TEST(LineRelayTest, WhicheverSideStopsTakingHoldsTheOtherBack) {
  // The kernel's socket buffers and the relay's own: well under this.
  constexpr size_t kHeldWithin = 2u << 20;
  const std::string data = Pattern(65536, 5);
  std::string ask;
  for (int i = 0; i < 4096; ++i) ask += "\xFF\xFD\x2A";  // DO 42, which is refused
  enum class Flood { kCallerData, kCallerAsks, kChildData };
  const struct {
    const char* name;
    Flood flood;
  } cases[] = {
      {"the child reads nothing", Flood::kCallerData},
      {"the caller reads none of the answers it asks for", Flood::kCallerAsks},
      {"the caller reads nothing", Flood::kChildData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayBed bed;
    std::string sent;
    const bool held =
        c.flood == Flood::kChildData
            ? FloodUntilHeld(bed.child_end(), data, &sent)
            : FloodUntilHeld(bed.caller(), c.flood == Flood::kCallerAsks ? ask : Escaped(data),
                             &sent);
    ASSERT_TRUE(held) << sent.size() << " bytes taken";
    EXPECT_LT(sent.size(), kHeldWithin);
    // Taken again: everything held arrives, in order.
    switch (c.flood) {
      case Flood::kCallerData:
        EXPECT_TRUE(Take(bed.child_end(), 2000, 300) == Unescaped(sent));
        break;
      case Flood::kCallerAsks: {
        std::string answers;
        for (size_t i = 0; i < sent.size() / 3; ++i) answers += "\xFF\xFC\x2A";  // WONT 42
        std::string got = Take(bed.caller(), 2000, 300);
        EXPECT_TRUE(got == answers) << got.size() << " bytes of " << answers.size();
        EXPECT_EQ(Take(bed.child_end(), 0, 100), "");
        break;
      }
      case Flood::kChildData:
        EXPECT_TRUE(Take(bed.caller(), 2000, 300) == Escaped(sent));
        break;
    }
  }
}

}  // namespace
}  // namespace qx
