// The shared host services: WriteAll over short writes and failing
// descriptors, SameTerminal on terminals, pipes and files.
#include "platform/posix/host/host_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace qx {
namespace {

TEST(WriteAllTest, WritesEverythingThroughShortWritesAndReportsFailures) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::fcntl(p[1], F_SETPIPE_SZ, 4096);  // many short writes
  const std::string big(300000, 'x');
  std::string got;
  std::thread reader([&] {
    char buf[1000];  // small reads keep the pipe from taking it all at once
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  });
  EXPECT_TRUE(WriteAll(p[1], big));
  ::close(p[1]);
  reader.join();
  ::close(p[0]);
  EXPECT_EQ(got, big);

  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  errno = 0;
  EXPECT_FALSE(WriteAll(full, "abc"));
  EXPECT_EQ(errno, ENOSPC);
  ::close(full);
  EXPECT_FALSE(WriteAll(-1, "abc"));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(WriteAll(-1, ""));  // nothing to write: nothing fails
}

TEST(SameTerminalTest, OnlyOneCharacterDeviceIsTheSameTerminal) {
  int master, slave, other_master, other_slave;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(::openpty(&other_master, &other_slave, nullptr, nullptr, nullptr), 0);
  int again = ::open(::ttyname(slave), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  int p[2], q[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::pipe(q), 0);
  struct Case {
    const char* name;
    int a, b;
    bool same;
  } cases[] = {
      {"one terminal opened twice", slave, again, true},
      {"two terminals", slave, other_slave, false},
      {"two pipes (no device numbers)", p[0], q[1], false},
      {"a terminal and a pipe", slave, p[0], false},
      {"a closed descriptor", slave, 999, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameTerminal(c.a, c.b), c.same) << c.name;
  for (int fd : {master, slave, other_master, other_slave, again, p[0], p[1], q[0], q[1]}) {
    ::close(fd);
  }
}

}  // namespace
}  // namespace qx
