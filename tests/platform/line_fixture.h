// Small helpers the caller-line tests share: the signals the driver reads,
// port settings from a QUENDRIX_COM1 value, the caller's line and driver
// they name (built as a run builds them), and moving bytes through a
// driver and over the far end of a line.  Times are milliseconds.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "fakes/test_machine.h"
#include "platform/fossil.h"
#include "platform/posix/line/host_caller_line.h"
#include "platform/posix/line/host_fossil.h"
#include "platform/posix/line/line_port.h"
#include "platform/settings.h"

namespace qx {

using LineSignals = FakeSignals;

inline Settings PortSettings(const std::string& com1) {
  Settings s;
  std::string error;
  EXPECT_TRUE(ParseLineSpec(com1, &s.com[0], &error)) << com1 << ": " << error;
  return s;
}

// The caller's line a QUENDRIX_COM1 value names, as COM1.
inline CallerLine LineFor(const std::string& com1) {
  CallerLine line;
  std::string error;
  EXPECT_TRUE(CallerLine::FromSetup(PortSettings(com1).com[0], 1, &line, &error)) << error;
  return line;
}

// The FOSSIL stand-in on that line, as the run builds it.
struct Driver {
  Driver(const std::string& com1, Signals& sig,
         std::chrono::milliseconds stall = std::chrono::milliseconds(kLineStallMs))
      : line(LineFor(com1)), fossil(line, sig, stall) {}
  CallerLine line;
  HostFossil fossil;
};

// What the far end has: waits up to wait_ms for the first byte, then takes
// what follows within settle_ms of the last.
inline std::string Take(int fd, int wait_ms = 0, int settle_ms = 0) {
  std::string got;
  char buf[65536];
  struct pollfd p = {fd, POLLIN, 0};
  while (::poll(&p, 1, got.empty() ? wait_ms : settle_ms) > 0 && (p.revents & POLLIN)) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A Unix-domain listener of the test's own at path; -1 when it cannot be.
inline int ListenUnix(const std::string& path) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void TransmitAll(Fossil& f, std::string_view bytes) {
  for (char c : bytes) f.Transmit(0, static_cast<uint8_t>(c));
}

// Polls until data is waiting or 2 s have passed; then reads it all.
inline std::string ReceiveAll(Fossil& f) {
  int64_t end = MonotonicMs() + 2000;
  while (!(f.Status(0) & kFossilDataWaiting) && MonotonicMs() < end) ::usleep(1000);
  std::string got;
  while (f.Status(0) & kFossilDataWaiting) got.push_back(static_cast<char>(f.Receive(0)));
  return got;
}

}  // namespace qx
