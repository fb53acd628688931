// CallerLine: which port PORT names, which ports are refused, and which
// descriptors are the caller's, by identity (a second open of the same pty,
// a duplicate of an inherited socket) and not by the setting's text.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "line_fixture.h"
#include "platform/posix/line/host_caller_line.h"

namespace qx {
namespace {

// A port below 1 is taken as COM1 and one above 8 is refused, but only when there is a speed. BAUD
// 0 makes the session local, where PORT 9 is accepted and reported as COM1 while PORT 3 stays
// COM3.
TEST(CallerLine, PortAndSpeedChooseTheLine) {
  const struct {
    long port, baud;
    bool ok, local;
    int com;
  } cases[] = {
      {1, 2400, true, false, 1}, {0, 2400, true, false, 1},  {-3, 2400, true, false, 1},
      {8, 2400, true, false, 8}, {9, 2400, false, false, 0}, {70000, 2400, false, false, 0},
      {9, 0, true, true, 1},     {3, 0, true, true, 3},
  };
  Settings settings;
  for (const auto& c : cases) {
    SCOPED_TRACE("PORT " + std::to_string(c.port) + " BAUD " + std::to_string(c.baud));
    CallerLine line;
    std::string error;
    ASSERT_EQ(CallerLine::Open(settings, c.port, c.baud, &line, &error), c.ok) << error;
    if (!c.ok) {
      // rfind with position 0 can match only at the start, so this is a prefix check; whatever the
      // message says after it is free to change.
      EXPECT_EQ(error.rfind("PORT " + std::to_string(c.port) + ": no such port", 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(line.local(), c.local);
    EXPECT_EQ(line.com(), c.com);
    EXPECT_EQ(line.IsCallers(STDOUT_FILENO), !c.local);  // stdio, the default
  }
}

TEST(CallerLine, TheSameTerminalOrSocketIsTheCallersHoweverItIsNamed) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);

  CallerLine device;
  std::string error;
  // The slave is opened a second time through its path, so the line's descriptor differs from
  // slave and only the device behind both can match. The master is another device and must not
  // match.
  ASSERT_TRUE(CallerLine::Open(PortSettings(::ptsname(master)), 1, 38400, &device, &error))
      << error;
  EXPECT_TRUE(device.IsCallers(slave));  // the door's own stdin, say
  EXPECT_FALSE(device.IsCallers(master));
  EXPECT_FALSE(device.IsCallers(sv[1]));
  EXPECT_FALSE(device.relayed());
  EXPECT_EQ(device.child_keep_fd(), -1);

  CallerLine fd;
  // Here the setting gives the number of sv[1] itself. The duplicate has another number but the
  // same socket, while sv[0], the peer, is a socket of its own.
  ASSERT_TRUE(CallerLine::Open(PortSettings("fd:" + std::to_string(sv[1])), 1, 38400, &fd, &error));
  int copy = ::dup(sv[1]);
  EXPECT_TRUE(fd.IsCallers(copy));
  EXPECT_FALSE(fd.IsCallers(sv[0]));
  EXPECT_FALSE(fd.IsCallers(pipe_fds[1]));
  EXPECT_EQ(fd.child_keep_fd(), sv[1]);

  CallerLine telnet;
  // The same descriptor with telnet added is relayed, and then there is no descriptor to keep for
  // a child: -1, where the plain line above gave sv[1].
  ASSERT_TRUE(CallerLine::Open(PortSettings("fd:" + std::to_string(sv[1]) + ",telnet"), 1, 38400,
                               &telnet, &error));
  EXPECT_TRUE(telnet.relayed());
  EXPECT_EQ(telnet.child_keep_fd(), -1);
  EXPECT_EQ(telnet.setting_name(), "QUENDRIX_COM1");

  for (int f : {master, slave, sv[0], sv[1], pipe_fds[0], pipe_fds[1], copy}) ::close(f);
}

TEST(CallerLine, AUnixSocketLineIsConnectedOnceAndCarriesBothWays) {
  TempDir dir;
  std::string path = dir.Sub("node1");
  int listener = ListenUnix(path);
  ASSERT_GE(listener, 0);
  LineSignals sig;
  {
    // The connection has to be made while the driver is constructed, since accept4 below would
    // block for good otherwise. The listener's backlog completes it, so one thread can play both
    // ends.
    Driver d("unix:" + path, sig);
    int far = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(far, 0);
    HostFossil& f = d.fossil;
    ASSERT_EQ(f.Init(0), kFossilSignature);
    EXPECT_EQ(std::string(f.DriverIdent(0)), "QUENDRIX line driver: unix:" + path + " (socket)");
    EXPECT_TRUE(f.Status(0) & kFossilCarrier);
    TransmitAll(f, "hello\xFF\r\n");
    EXPECT_EQ(Take(far, 2000), "hello\xFF\r\n");
    ASSERT_EQ(::write(far, "k\xFF", 2), 2);
    EXPECT_EQ(ReceiveAll(f), "k\xFF");
    f.Deinit(0);  // as around a transfer program: a new transport, the same connection
    ASSERT_EQ(f.Init(0), kFossilSignature);
    TransmitAll(f, "again\r\n");
    EXPECT_EQ(Take(far, 2000), "again\r\n");

    int copy = ::dup(d.line.in_fd());
    EXPECT_TRUE(d.line.IsCallers(copy));
    EXPECT_FALSE(d.line.IsCallers(far));                // the host's end
    EXPECT_EQ(d.line.child_keep_fd(), d.line.in_fd());  // not a second connection
    // The child gets the open descriptor's number instead of the unix: path, because opening the
    // path again would make a second connection.
    EXPECT_EQ(d.line.Child().setting, "fd:" + std::to_string(d.line.in_fd()));
    ::close(copy);

    ::close(far);  // the host hangs up
    ::usleep(20000);
    EXPECT_FALSE(f.Status(0) & kFossilCarrier);
  }
  // One connection for the run.
  pollfd p = {listener, POLLIN, 0};
  // A second connection would be waiting in the backlog and make the listener readable. The driver
  // is already destroyed here, so its teardown is covered too, and the zero timeout looks without
  // waiting.
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  ::close(listener);
}

TEST(CallerLine, ALineThatCannotBeOpenedIsOneLine) {
  const struct {
    std::string setting, error;
  } cases[] = {
      {"/nonexistent/tty", "QUENDRIX_COM1=/nonexistent/tty: No such file or directory"},
      {"fd:977", "QUENDRIX_COM1=fd:977: descriptor 977 is not open"},
      {"unix:/nonexistent/sock", "QUENDRIX_COM1=unix:/nonexistent/sock: No such file or directory"},
  };
  for (const auto& c : cases) {
    CallerLine line;
    std::string error;
    // PortSettings expects each setting to parse, so the failure comes from opening the line and
    // not from its syntax.
    EXPECT_FALSE(CallerLine::Open(PortSettings(c.setting), 1, 2400, &line, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace qx
