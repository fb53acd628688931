// HostFossil with ",telnet" against the system's telnet client, run on a
// pty as a caller would run it: character mode negotiated, 0xFF arrives as
// one byte, typed keys arrive with the line end folded to CR.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "line_fixture.h"
#include "platform/posix/line/host_fossil.h"
#include "platform/posix/line/line_port.h"

namespace qx {
namespace {

// Reads from fd until want appears or ms pass; gives all that was read.
std::string ReadUntil(int fd, const std::string& want, int ms) {
  std::string got;
  char buf[4096];
  for (int64_t end = MonotonicMs() + ms; got.find(want) == std::string::npos;) {
    int64_t left = end - MonotonicMs();
    if (left <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Keeps the driver polling for ms (negotiation answers go out meanwhile)
// and gives what the program received.
std::string PollFor(Fossil& f, int ms) {
  std::string got;
  for (int64_t end = MonotonicMs() + ms; MonotonicMs() < end;) {
    while (f.Status(0) & kFossilDataWaiting) got.push_back(static_cast<char>(f.Receive(0)));
    ::usleep(2000);
  }
  return got;
}

TEST(HostFossilTelnetClient, RealClientTalksToTheDoor) {
  if (::access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "no telnet client";
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string port = std::to_string(ntohs(addr.sin_port));

  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string slave = ::ptsname(master);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int tty = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    ::setenv("HOME", "/nonexistent", 1);  // no personal telnetrc
    ::setenv("TERM", "vt100", 1);
    ::execl("/usr/bin/telnet", "telnet", "127.0.0.1", port.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct pollfd p = {listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  int door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  ASSERT_GE(door, 0);
  ReadUntil(master, "Escape character", 3000);

  LineSignals sig;
  {
    Driver d("fd:" + std::to_string(door) + ",telnet", sig);
    HostFossil& f = d.fossil;
    ASSERT_EQ(f.Init(0), kFossilSignature);
    PollFor(f, 300);
    for (char c : std::string("A\xFF"
                              "B end\r\n"))
      f.Transmit(0, static_cast<uint8_t>(c));
    f.Drain();
    std::string shown = ReadUntil(master, "end", 3000);
    EXPECT_NE(shown.find("A\xFF"
                         "B end"),
              std::string::npos)
        << shown;

    ASSERT_EQ(::write(master, "hi\r", 3), 3);
    std::string typed;
    for (int i = 0; i < 20 && typed.find('\r') == std::string::npos; ++i) typed += PollFor(f, 100);
    EXPECT_EQ(typed, "hi\r");
    EXPECT_TRUE(f.Status(0) & kFossilCarrier);
  }
  ::close(door);  // the client sees the connection closed and ends
  ReadUntil(master, "closed", 3000);
  int status = 0;
  for (int i = 0; i < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(10000);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(master);
}

}  // namespace
}  // namespace qx
