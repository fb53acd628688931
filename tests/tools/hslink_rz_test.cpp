// The transfer program stand-ins.  The rz one against lrzsz's sz as the
// caller: files arrive under unique 8.3 names with DSZLOG lines, binary data
// survives the door's telnet relay, and an interrupted transfer leaves
// nothing half-received in the receive directory.  The local one copies the
// sample uploads the same way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "fakes/test_machine.h"
#include "gtest/gtest.h"
#include "platform/posix/process/child_spawn.h"
#include "platform/posix/process/host_child_runner.h"
#include "platform/posix/process/line_relay.h"

extern char** environ;

namespace qx {
namespace {

const std::string kStandIn = std::string(QX_BUILD_DIR) + "/tools/hslink_rz";
const std::string kLocalStandIn = std::string(QX_BUILD_DIR) + "/tools/hslink_local";

// Drops the tester's own QUENDRIX_COM1 and DSZLOG, so that a child has these two just when a test
// passes them in.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env(extra);
  for (char** e = environ; e && *e; ++e) {
    std::string v(*e);
    if (v.rfind("QUENDRIX_COM1=", 0) != 0 && v.rfind("DSZLOG=", 0) != 0) env.push_back(v);
  }
  return env;
}

// A descriptor of -1 means none. The tests open their sockets close-on-exec, so one that
// QUENDRIX_COM1 names as fd:N must be given as keep_fd to stay open under that number.
pid_t Spawn(const std::string& file, std::vector<std::string> args, int stdio_fd, int keep_fd,
            const std::vector<std::string>& extra_env = {}) {
  SpawnRequest req;
  req.file = file;
  req.args = std::move(args);
  req.env = Environment(extra_env);
  req.stdio_fd = stdio_fd;
  req.keep_fd = keep_fd;
  pid_t pid = -1;
  EXPECT_EQ(SpawnChild(req, &pid), 0) << file;
  return pid;
}

// Waits for the child and reaps it. Death by a signal gives 128 plus its number, so SIGKILL, 9,
// gives 137.
int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Takes a line only when its CR LF is there, so a log whose last line is unfinished comes out one
// short.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find("\r\n", at)) != std::string::npos; at = nl + 2) {
    out.push_back(text.substr(at, nl - at));
  }
  return out;
}

// Sorted because a directory is read in no set order; upper case comes before lower. Names with a
// leading point are listed too, so a leftover staging directory would show.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class HslinkRzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PathExists(kStandIn)) << "build the tools first: " << kStandIn;
    recv_ = dir_.Sub("recv");
    send_ = dir_.Sub("send");
    log_ = dir_.Sub("dszlog");
    std::filesystem::create_directories(recv_);
  }
  std::string Offer(const std::string& name, const std::string& bytes) {
    WriteFile(send_ + "/" + name, bytes);
    return send_ + "/" + name;
  }
  // Runs sz with `files` against the stand-in on a socket pair.
  int Transfer(const std::vector<std::string>& files) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), files.begin(), files.end());
    pid_t sender = Spawn("/usr/bin/sz", args, pair[0], -1);
    pid_t receiver = Spawn(kStandIn, {"-U" + recv_ + "/", "-P1", "-extra"}, -1, pair[1],
                           {"QUENDRIX_COM1=fd:" + std::to_string(pair[1]), "DSZLOG=" + log_});
    // With the parent's copies still open, neither child would see end of file when the other
    // ends, and the waits below could hang.
    close(pair[0]);
    close(pair[1]);
    int code = ExitCode(receiver);
    ExitCode(sender);
    return code;
  }

  TempDir dir_;
  std::string recv_, send_, log_;
};

TEST_F(HslinkRzTest, FilesArriveUnderUniqueShortNamesAndAreLogged) {
  WriteFile(recv_ + "/report.txt", "already here");  // any case: the 8.3 name is taken
  std::string long_name = RandomBytes(70000, 1);
  std::string clash = "second report";
  // On the host REPORT.TXT and report.txt can stand side by side, but in DOS they are one name, so
  // this upload has to become REPORT~1.TXT.
  int code = Transfer({Offer("Quarterly sales figures.data", long_name), Offer("REPORT.TXT", clash),
                       Offer("a+b=c.zip", "forbidden")});
  EXPECT_EQ(code, 0);
  // The platform's 8.3 rules: characters DOS forbids become "_".
  EXPECT_EQ(Listing(recv_),
            (std::vector<std::string>{"A_B_C.ZIP", "QUARTERL.DAT", "REPORT~1.TXT", "report.txt"}));
  EXPECT_EQ(ReadFile(recv_ + "/QUARTERL.DAT"), long_name);
  EXPECT_EQ(ReadFile(recv_ + "/REPORT~1.TXT"), clash);
  EXPECT_EQ(ReadFile(recv_ + "/report.txt"), "already here");
  std::vector<std::string> lines = Lines(ReadFile(log_));
  ASSERT_EQ(lines.size(), 3u);
  // The size is right-aligned in six places, so 70000 gets one blank of padding and 13 gets four.
  // The cps figure depends on the run's speed and is left out of the checks.
  EXPECT_TRUE(lines[0].rfind("H  70000     0 bps ", 0) == 0) << lines[0];
  EXPECT_NE(lines[0].find(" cps   0 errors     0 1024 " + recv_ + "/QUARTERL.DAT -1"),
            std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines[1].rfind("H     13     0 bps ", 0) == 0) << lines[1];
  EXPECT_NE(lines[1].find(recv_ + "/REPORT~1.TXT -1"), std::string::npos) << lines[1];
}

// Copies between two descriptors both ways until either side ends, or, when
// `cut_after` bytes went from `a` to `b`, drops both (a lost line).
void Pump(int a, int b, size_t cut_after) {
  size_t moved = 0;
  char buf[4096];
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (poll(p, 2, 10000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // A hang-up can come with bytes still unread, so it leads to a read too, which returns 0
      // once they are gone.
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t r = read(p[i].fd, buf, sizeof buf);
      if (r <= 0) return;
      if (write(i == 0 ? b : a, buf, r) != r) return;
      if (i == 0) moved += r;
      // Checked after the chunk was passed on, so up to 4096 bytes more can cross: with 1048576
      // allowed, at most 1052672. Returning closes nothing; the caller's closes drop the line.
      if (moved > cut_after) return;
    }
  }
}

TEST_F(HslinkRzTest, InterruptedTransferLeavesNothingHalfReceived) {
  int to_sender[2], line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_sender), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  std::string small = "complete before the cut";
  // The order matters: the small file is through well before the cut at 1 MiB, and the 4 MiB one
  // cannot be.
  pid_t sender = Spawn("/usr/bin/sz",
                       {"-q", Offer("first.txt", small), Offer("big.bin", RandomBytes(4 << 20, 2))},
                       to_sender[0], -1);
  pid_t receiver = Spawn(kStandIn, {"-U" + recv_, "-P1"}, -1, line[1],
                         {"QUENDRIX_COM1=fd:" + std::to_string(line[1]), "DSZLOG=" + log_});
  close(to_sender[0]);
  close(line[1]);
  Pump(to_sender[1], line[0], 1 << 20);
  // These closes are the lost line for both children, so they come before the waits.
  close(to_sender[1]);
  close(line[0]);
  EXPECT_NE(ExitCode(receiver), 0);
  ExitCode(sender);
  EXPECT_EQ(Listing(recv_), std::vector<std::string>{"FIRST.TXT"});  // no staging left either
  EXPECT_EQ(ReadFile(recv_ + "/FIRST.TXT"), small);
  std::vector<std::string> lines = Lines(ReadFile(log_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][0], 'H');
  EXPECT_EQ(lines[1][0], 'E');
  EXPECT_NE(lines[1].find("BIG.BIN -1"), std::string::npos) << lines[1];
}

TEST_F(HslinkRzTest, BinaryFileCrossesTheDoorsTelnetRelayIntact) {
  // The caller's side speaks telnet: sz behind a relay that escapes IAC.
  int sz_pair[2], line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sz_pair), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  // 0xFF is telnet's IAC and crosses the line doubled, so the 5000 at the end travel as 10000
  // bytes and must arrive as 5000 again.
  std::string data = RandomBytes(300000, 3) + std::string(5000, '\xFF');
  pid_t sender = Spawn("/usr/bin/sz", {"-q", Offer("ff.bin", data)}, sz_pair[1], -1);
  close(sz_pair[1]);
  std::atomic<bool> done{false};
  LineSpec client_setup;
  ASSERT_TRUE(ParseLineSpec("fd:" + std::to_string(line[0]) + ",telnet", &client_setup, nullptr));
  CallerLine client;
  std::string client_error;
  ASSERT_TRUE(CallerLine::FromSetup(client_setup, 1, &client, &client_error)) << client_error;
  // The caller needs its own thread because runner.Exec keeps this one busy during the transfer.
  // The thread uses client, sz_pair and done by reference, so they must outlive it.
  std::thread caller([&] {
    FakeSignals client_signals;
    LineRelay relay(client, sz_pair[0], client_signals);
    std::vector<pollfd> fds;
    while (!done) {
      fds.clear();
      relay.AddPollFds(&fds);
      poll(fds.data(), fds.size(), 50);
      relay.Service(fds);
    }
  });

  std::string text = "fd:" + std::to_string(line[1]) + ",telnet";
  LineSpec setup;
  std::string error;
  ASSERT_TRUE(ParseLineSpec(text, &setup, &error)) << error;
  setenv("QUENDRIX_COM1", text.c_str(), 1);
  setenv("DSZLOG", log_.c_str(), 1);
  TestMachine tm;
  CallerLine caller_line;
  ASSERT_TRUE(CallerLine::FromSetup(setup, 1, &caller_line, &error)) << error;
  HostChildRunner runner(tm.dos, tm.signals, caller_line);
  uint16_t e = runner.Exec(ShortString(kStandIn), ShortString("-U" + recv_ + " -P1"));
  unsetenv("QUENDRIX_COM1");
  unsetenv("DSZLOG");
  ExitCode(sender);
  // The relay runs until sz has ended. Stopping and joining it come before the closes, since the
  // thread polls these descriptors.
  done = true;
  caller.join();
  close(sz_pair[0]);
  close(line[0]);
  close(line[1]);

  ASSERT_EQ(e, 0);
  EXPECT_EQ(runner.LastExitCode(), 0);
  EXPECT_EQ(Listing(recv_), std::vector<std::string>{"FF.BIN"});
  EXPECT_TRUE(ReadFile(recv_ + "/FF.BIN") == data);
}

TEST_F(HslinkRzTest, LocalStandInCopiesTheSamplesUnderFreeNames) {
  ASSERT_TRUE(PathExists(kLocalStandIn)) << "build the tools first: " << kLocalStandIn;
  Offer("notes.txt", "sample notes");
  Offer("Picture of a sunset.gif", "GIF89a...");
  WriteFile(recv_ + "/NOTES.TXT", "earlier upload");
  pid_t p = Spawn(kLocalStandIn, {"-U" + recv_, "-P1"}, -1, -1,
                  {"QUENDRIX_SAMPLE_UPLOADS=" + send_, "DSZLOG=" + log_});
  EXPECT_EQ(ExitCode(p), 0);
  EXPECT_EQ(Listing(recv_), (std::vector<std::string>{"NOTES.TXT", "NOTES~1.TXT", "PICTUREO.GIF"}));
  EXPECT_EQ(ReadFile(recv_ + "/NOTES~1.TXT"), "sample notes");
  EXPECT_EQ(ReadFile(recv_ + "/NOTES.TXT"), "earlier upload");
  std::vector<std::string> lines = Lines(ReadFile(log_));
  ASSERT_EQ(lines.size(), 2u);
  // The samples are taken in byte order and P sorts before n, so the 9-byte picture is logged
  // first. Its name loses its blanks and is cut to eight characters: PICTUREO.
  EXPECT_TRUE(lines[0].rfind("H      9     0 bps ", 0) == 0) << lines[0];
  EXPECT_NE(lines[0].find(recv_ + "/PICTUREO.GIF -1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(recv_ + "/NOTES~1.TXT -1"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace qx
