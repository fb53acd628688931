// The relay's inner loop on the caller's two kinds of line: a socket (sent
// to without waiting) and a pair of blocking pipes (written in pieces a
// pipe takes after it polled writable).  Megabytes go both ways at once,
// 0xFF escaped on the line and plain towards the child, and every byte
// arrives in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
    int child[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, child), 0);
    LineSpec setup;
    setup.telnet = true;
    auto codec = MakeLineCodec(setup, /*binary=*/true);
    LineRelay relay(door_in, door_out, child[0], *codec);

    std::string child_got, caller_got;
    std::atomic<bool> child_done{false};
    std::thread caller_writer([&] { WriteAll(caller_side_out, Escaped(up)); });
    std::thread caller_reader(
        [&] { caller_got = ReadCount(caller_side_in, Escaped(down).size()); });
    std::thread child_thread([&] {
      // The child reads in a thread of its own while this one writes. With one thread doing both
      // in turn, full buffers in both directions could stop everything.
      std::thread reader([&] { child_got = ReadCount(child[1], up.size()); });
      WriteAll(child[1], down);
      reader.join();
      // Only the writing half closes, and only after all of `up` was read and all of `down`
      // written.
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
    // child_done does not mean that the caller has everything: the relay may still hold bytes.
    // Finish therefore runs before caller_reader is joined, as nothing else would move them.
    relay.Finish(5000);
    child_thread.join();
    caller_writer.join();
    caller_reader.join();
    // Comparing inside EXPECT_TRUE keeps megabytes of data out of a failure message; only the
    // sizes are printed.
    EXPECT_TRUE(child_got == up) << child_got.size() << " of " << up.size();
    EXPECT_TRUE(caller_got == Escaped(down)) << caller_got.size();
    // On the socket line the in and out descriptors are the same number. The set drops the
    // duplicates, so each descriptor is closed once.
    std::set<int> open_fds = {caller_side_in, caller_side_out, door_in,
                              door_out,       child[0],        child[1]};
    for (int fd : open_fds) close(fd);
  }
}

}  // namespace
}  // namespace qx
