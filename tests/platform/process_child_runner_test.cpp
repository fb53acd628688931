// The host child runner against real child processes: argument split, exit
// codes, DOS load errors, descriptors, start-up signal state, signals passed
// on, and the relay of a telnet line.  Children are small shell scripts or
// this test program itself started as a probe (QX_PROBE names the job).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "line_fixture.h"
#include "platform/posix/process/host_child_runner.h"

namespace qx {
namespace {

// ---- The probe: this program started as a child ---------------------------

void WriteOut(const std::string& text) {
  // The report goes to a file because a probe's own descriptors 0, 1 and 2 may be the line under
  // test. The fixture's constructor sets QX_PROBE_OUT, and the child gets it through its
  // environment.
  std::ofstream(std::getenv("QX_PROBE_OUT"), std::ios::binary) << text;
}

// The result is each number followed by a blank, so a child with just the standard three reports
// "0 1 2 ". The numbers come in the order /proc lists them, and the tests compare the whole
// string.
std::string ListFds() {
  std::string out;
  DIR* d = opendir("/proc/self/fd");
  int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    // Reading the directory takes a descriptor of its own, which would otherwise show up in the
    // list.
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
    out += std::string(e->d_name) + " ";
  }
  closedir(d);
  return out;
}

std::string SignalState() {
  const std::pair<int, const char*> sigs[] = {
      {SIGHUP, "HUP"}, {SIGTERM, "TERM"}, {SIGPIPE, "PIPE"}, {SIGUSR1, "USR1"}, {SIGUSR2, "USR2"}};
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  std::string out;
  for (auto [sig, name] : sigs) {
    struct sigaction sa = {};
    sigaction(sig, nullptr, &sa);
    out += std::string(name) + (sa.sa_handler == SIG_IGN ? "=I" : "=D") +
           (sigismember(&mask, sig) ? "B " : " ");
  }
  return out;
}

// Exit status 2 means the write to descriptor 2 failed, 1 that the answer on descriptor 1 was cut
// short, and 0 that both went out.
int RelayProbe() {
  if (write(2, "noise", 5) != 5) return 2;  // goes nowhere when 2 is the caller's line
  std::string got;
  size_t want = std::strtoul(std::getenv("QX_PROBE_COUNT"), nullptr, 10);
  char buf[512];
  // A stream may hand over the bytes in pieces, so it reads until the count is reached. The end of
  // input stops it early, and the shorter report then fails the test's comparison.
  while (got.size() < want) {
    ssize_t r = read(0, buf, std::min(sizeof buf, want - got.size()));
    if (r <= 0) break;
    got.append(buf, r);
  }
  const char* com = std::getenv("QUENDRIX_COM1");
  WriteOut(std::string(com ? com : "-") + "\n" + got);
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  return write(1, all.data(), all.size()) == 256 ? 0 : 1;
}

// Says hello on the line its QUENDRIX_COM1 names as fd:N, then reports the
// setting and its descriptors.
int LineProbe() {
  const char* com = std::getenv("QUENDRIX_COM1");
  int fd = com && std::strncmp(com, "fd:", 3) == 0 ? std::atoi(com + 3) : -1;
  // ListFds runs before WriteOut opens the report file, so that file's descriptor is not in the
  // list.
  WriteOut(std::string(com ? com : "-") + "\n" + ListFds());
  return fd >= 0 && write(fd, "hello", 5) == 5 ? 0 : 1;
}

int RunProbe(const std::string& mode) {
  if (mode == "fds") WriteOut(ListFds());
  if (mode == "line") return LineProbe();
  if (mode == "signals") WriteOut(SignalState());
  if (mode == "relay") return RelayProbe();
  if (mode == "sleep") {
    // Up to 10 seconds in all, twice the 5 seconds the signal test allows, so a child that was
    // never signalled fails on time yet still ends by itself.
    for (int i = 0; i < 100; ++i) usleep(100000);
  }
  return 0;
}

// A static object's constructor runs before main, so a probe does its job and leaves before any
// test starts. Without QX_PROBE in the environment it does nothing. _exit skips destructors and
// buffered output, which loses nothing here because WriteOut's stream is closed by the time it
// returns.
struct ProbeHook {
  ProbeHook() {
    if (const char* mode = std::getenv("QX_PROBE")) _exit(RunProbe(mode));
  }
} probe_hook;

// ---- Fixture ---------------------------------------------------------------

// Only the host path of a DOS name matters to the runner: names are host paths.
class PathDos final : public Dos {
 public:
  DosError HostPath(const ShortString& path, std::string* host) override {
    *host = path.str();
    return kDosOk;
  }
  DosError Open(const ShortString&, OpenMode, DosHandle*) override { return kDosInvalidFunction; }
  DosError Create(const ShortString&, uint8_t, DosHandle*) override { return kDosInvalidFunction; }
  DosError Read(DosHandle, void*, uint32_t, uint32_t*) override { return kDosInvalidFunction; }
  DosError Write(DosHandle, const void*, uint32_t, uint32_t*) override {
    return kDosInvalidFunction;
  }
  DosError Seek(DosHandle, int64_t) override { return kDosInvalidFunction; }
  DosError FileSize(DosHandle, int64_t*) override { return kDosInvalidFunction; }
  DosError Close(DosHandle) override { return kDosInvalidFunction; }
  DosError Commit(DosHandle) override { return kDosInvalidFunction; }
  DosError Delete(const ShortString&) override { return kDosInvalidFunction; }
  DosError GetAttr(const ShortString&, uint8_t*) override { return kDosInvalidFunction; }
  DosError SetAttr(const ShortString&, uint8_t) override { return kDosInvalidFunction; }
  DosError FindFirst(const ShortString&, uint8_t, SearchRec*) override { return kDosNoMoreFiles; }
  DosError FindNext(SearchRec*) override { return kDosNoMoreFiles; }
  void FindClose(SearchRec*) override {}
  int64_t DiskFreeBytes(uint8_t) override { return -1; }
  char CurrentDriveLetter() override { return 'C'; }
  DosError LockExclusive(DosHandle) override { return kDosInvalidFunction; }
  bool SameFile(DosHandle, const ShortString&) override { return false; }
  DosError ReplaceContents(DosHandle, const ShortString&, std::span<const uint8_t>) override {
    return kDosInvalidFunction;
  }
};

// The fields are atomic because the signal test sets them from a second thread while Exec is
// running on the first. terminate holds the signal's number, with 0 for none.
class FlagSignals final : public Signals {
 public:
  std::atomic<bool> hangup{false};
  std::atomic<int> terminate{0};
  bool HangupSeen() override { return hangup; }
  int TerminateRequest() override { return terminate; }
};

class ChildRunnerTest : public ::testing::Test {
 protected:
  ChildRunnerTest() {
    char tmpl[] = "/tmp/qx-child-XXXXXX";
    dir_ = mkdtemp(tmpl);
    out_ = dir_ + "/out";
    setenv("QX_PROBE_OUT", out_.c_str(), 1);
  }
  ~ChildRunnerTest() override {
    unsetenv("QX_PROBE");
    unsetenv("QX_PROBE_OUT");
    std::filesystem::remove_all(dir_);
  }
  // The stream is a temporary, closed at the end of its statement. This matters because Linux
  // refuses to execute a file that is still open for writing. chmod sets the exact mode, whatever
  // the umask.
  std::string Script(const std::string& name, const std::string& body, int mode = 0755) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << body;
    chmod(path.c_str(), mode);
    return path;
  }
  static std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }
  std::string Out() {
    std::ifstream f(out_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The caller's line a setting names, as COM1, as a run builds it.
  static CallerLine Line(const LineSpec& setup) {
    CallerLine line;
    std::string error;
    EXPECT_TRUE(CallerLine::FromSetup(setup, 1, &line, &error)) << error;
    return line;
  }
  // The result is Exec's DOS error, not the probe's exit status, which LastExitCode gives.
  // QX_PROBE is set only around the call, so children started later do not turn into probes.
  uint16_t Probe(HostChildRunner& r, const char* mode) {
    setenv("QX_PROBE", mode, 1);
    uint16_t e = r.Exec(ShortString(Self()), "");
    unsetenv("QX_PROBE");
    return e;
  }

  PathDos dos_;
  FlagSignals signals_;
  std::string dir_, out_;
  CallerLine stdio_ = Line(LineSpec{});
};

// Quotes do not group and shell characters mean nothing: "e f" in quotes becomes two arguments,
// each keeping its quote. Runs of blanks, and those at either end, make no empty arguments.
TEST(ChildRunnerPureTest, TailSplitsAtBlanksAndTabsOnly) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitTail(""), V{});
  EXPECT_EQ(SplitTail("   "), V{});
  EXPECT_EQ(SplitTail("-UC:\\T\\2\\ -P1 "), (V{"-UC:\\T\\2\\", "-P1"}));
  EXPECT_EQ(SplitTail(" a  b\tc;d \"e f\" $(x)"), (V{"a", "b", "c;d", "\"e", "f\"", "$(x)"}));
}

// The script prints its own path, the argument count and each argument, all ended by a bar. Had a
// shell seen the tail, the star would have become file names, $HOME a directory, and 'q' would
// have lost its quotes.
TEST_F(ChildRunnerTest, ArgumentsReachTheChildUninterpreted) {
  std::string prog =
      Script("args", "#!/bin/sh\nprintf '%s|' \"$0\" \"$#\" \"$@\" > " + out_ + "\n");
  HostChildRunner r(dos_, signals_, stdio_);
  ASSERT_EQ(r.Exec(ShortString(prog), " -Ux  *  $HOME\t'q' "), 0);
  EXPECT_EQ(Out(), prog + "|4|-Ux|*|$HOME|'q'|");
}

// 300 is 256 + 44, so 44 is left. SIGKILL is 9 and gives 128 + 9 = 137; SIGTERM is 15 and gives
// 143. Exec still returns 0 for a killed child, since the program did load.
TEST_F(ChildRunnerTest, ExitCodeIsTheStatusOrSignalPlus128LowEightBits) {
  const struct {
    const char* body;
    int code;
  } cases[] = {
      {"exit 3", 3},          {"exit 0", 0},          {"exit 300", 44},
      {"kill -KILL $$", 137}, {"kill -TERM $$", 143},
  };
  HostChildRunner r(dos_, signals_, stdio_);
  for (const auto& c : cases) {
    std::string prog = Script("code", std::string("#!/bin/sh\n") + c.body + "\n");
    EXPECT_EQ(r.Exec(ShortString(prog), ""), 0) << c.body;
    EXPECT_EQ(r.LastExitCode(), c.code) << c.body;
  }
}

// The DOS codes are 2 file not found, 3 path not found, 5 access denied and 11 bad format. A plain
// file used as a directory counts as a bad path, and a directory used as a program as denied
// access. The noformat file is executable but has no interpreter line, so the kernel rejects it; a
// shell would have tried it as a script.
TEST_F(ChildRunnerTest, FilesThatCannotRunGiveDosLoadErrors) {
  std::string plain = Script("plain", "#!/bin/sh\nexit 0\n", 0644);
  std::string noformat = Script("noformat", "just some text, no interpreter line\n", 0755);
  std::filesystem::create_directory(dir_ + "/sub");
  const struct {
    std::string path;
    uint16_t error;
  } cases[] = {
      {dir_ + "/missing", 2}, {dir_ + "/nodir/prog", 3},
      {plain + "/x", 3},      {plain, 5},
      {dir_ + "/sub", 5},     {noformat, 11},
  };
  HostChildRunner r(dos_, signals_, stdio_);
  for (const auto& c : cases) EXPECT_EQ(r.Exec(ShortString(c.path), ""), c.error) << c.path;
  EXPECT_EQ(r.LastExitCode(), 0);  // no child ran
}

TEST_F(ChildRunnerTest, OnlyStandardDescriptorsAndTheCallersLineAreInherited) {
  int leaky = open("/dev/null", O_RDONLY);  // without close-on-exec
  int line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  {
    HostChildRunner r(dos_, signals_, stdio_);
    ASSERT_EQ(Probe(r, "fds"), 0);
    EXPECT_EQ(Out(), "0 1 2 ");
  }
  {
    LineSpec setup;
    setup.kind = &LineSpec::Kind::kFd;
    setup.fd = line[1];
    CallerLine caller = Line(setup);
    HostChildRunner r(dos_, signals_, caller);
    ASSERT_EQ(Probe(r, "fds"), 0);
    // Both ends of the pair are close-on-exec, yet the door's end must reach the child under the
    // same number, while line[0] and leaky must not.
    EXPECT_EQ(Out(), "0 1 2 " + std::to_string(line[1]) + " ");
  }
  close(leaky);
  close(line[0]);
  close(line[1]);
}

void OnSignal(int) {}

// The flags stay zero, so this also clears an SA_NOCLDWAIT set earlier on SIGCHLD.
void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

TEST_F(ChildRunnerTest, ChildStartsWithTheSignalStateFoundAtStartUp) {
  // At start-up: SIGUSR1 ignored (as under a host that ignores it), the rest default.
  SetHandler(SIGUSR1, SIG_IGN);
  // The runner must be built at this point, after SIGUSR1 is ignored and before the handlers below
  // go in, because the state the child is expected to get is the one in force now.
  HostChildRunner r(dos_, signals_, stdio_);
  // Then the program takes over, as the host machine does.
  SetHandler(SIGTERM, OnSignal);
  SetHandler(SIGHUP, OnSignal);
  SetHandler(SIGPIPE, SIG_IGN);
  SetHandler(SIGUSR1, OnSignal);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  // A blocked mask survives an exec, so the child's USR2 entry would carry a B if the runner did
  // not put the mask back.
  sigprocmask(SIG_BLOCK, &block, &old);

  uint16_t e = Probe(r, "signals");

  // The child set its own dispositions, not the program's (it shares the
  // program's memory until its exec, never its signal handlers).
  struct sigaction kept = {};
  sigaction(SIGTERM, nullptr, &kept);
  EXPECT_EQ(kept.sa_handler, &OnSignal);
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_TRUE(sigismember(&mask, SIGUSR2));
  sigprocmask(SIG_SETMASK, &old, nullptr);
  // Everything is reset before the first ASSERT, which could leave the test early and hand these
  // settings to later tests.
  for (int sig : {SIGTERM, SIGHUP, SIGPIPE, SIGUSR1}) SetHandler(sig, SIG_DFL);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(Out(), "HUP=D TERM=D PIPE=D USR1=I USR2=D ");
  struct sigaction now = {};
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);  // the program's own state was put back
}

// In both cases the kernel discards a finished child's status by itself, and a wait for it fails
// with ECHILD. The 3 can be read only if the runner deals with that setting before the child ends.
TEST_F(ChildRunnerTest, ExitCodeSurvivesAStartWithChildSignalsIgnored) {
  // As some hosts start their doors: SIGCHLD ignored, or left at its
  // default with SA_NOCLDWAIT.
  for (bool ignored : {true, false}) {
    struct sigaction sa = {};
    sa.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    sa.sa_flags = ignored ? 0 : SA_NOCLDWAIT;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
    HostChildRunner r(dos_, signals_, stdio_);
    std::string prog = Script("code", "#!/bin/sh\nexit 3\n");
    uint16_t e = r.Exec(ShortString(prog), "");
    SetHandler(SIGCHLD, SIG_DFL);
    EXPECT_EQ(e, 0) << ignored;
    EXPECT_EQ(r.LastExitCode(), 3) << ignored;
  }
}

// Neither signal is sent to this process: the thread raises a flag 300 ms into the child's sleep,
// and Exec has to notice it while waiting. The probe leaves the default action in place and dies,
// giving 128 + 1 = 129 for SIGHUP and 128 + 15 = 143 for SIGTERM.
TEST_F(ChildRunnerTest, HangupAndTerminateArePassedOnToTheChild) {
  for (int sig : {SIGHUP, SIGTERM}) {
    FlagSignals signals;
    HostChildRunner r(dos_, signals, stdio_);
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (sig == SIGHUP)
        signals.hangup = true;
      else
        signals.terminate = SIGTERM;
    });
    auto t0 = std::chrono::steady_clock::now();
    uint16_t e = Probe(r, "sleep");
    later.join();
    EXPECT_EQ(e, 0);
    EXPECT_EQ(r.LastExitCode(), 128 + sig);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
}

// It may return more than n bytes, so surplus output shows up in the caller's comparison. Silence
// for 5 seconds, or the end of the stream, returns what came so far instead of hanging.
std::string ReadAtLeast(int fd, size_t n) {
  std::string got;
  char buf[1024];
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, r);
  }
  return got;
}

TEST_F(ChildRunnerTest, AUnixSocketLineIsTheChildsAsAnInheritedDescriptor) {
  std::string path = dir_ + "/node1";
  int listener = ListenUnix(path);
  ASSERT_GE(listener, 0);
  setenv("QUENDRIX_COM1", ("unix:" + path).c_str(), 1);
  CallerLine caller = LineFor("unix:" + path);
  int host = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(host, 0);
  HostChildRunner r(dos_, signals_, caller);
  EXPECT_EQ(Probe(r, "line"), 0);
  EXPECT_EQ(r.LastExitCode(), 0);
  std::string fd = std::to_string(caller.in_fd());
  // The environment said unix: and the path, but the child must see fd:N, naming the connection
  // already made.
  EXPECT_EQ(Out(), "fd:" + fd + "\n0 1 2 " + fd + " ");
  EXPECT_EQ(ReadAtLeast(host, 5), "hello");
  pollfd p = {listener, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);  // the child did not connect again
  unsetenv("QUENDRIX_COM1");
  close(host);
  close(listener);
}

TEST_F(ChildRunnerTest, TelnetLineIsRelayedWithEveryByteIntactButTheEscapes) {
  int line[2];  // [0] the caller's end, [1] the door's
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  LineSpec setup;
  std::string error;
  std::string text = "fd:" + std::to_string(line[1]) + ",telnet";
  ASSERT_TRUE(ParseLineSpec(text, &setup, &error)) << error;
  setenv("QUENDRIX_COM1", text.c_str(), 1);
  setenv("QX_PROBE_COUNT", "256", 1);

  std::string all, escaped;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Bytes 0 to 254 go as they are and 0xFF is doubled, which makes 255 + 2 = 257 bytes on the line
  // for 256 of data.
  escaped = all.substr(0, 255) + "\xFF\xFF";
  ASSERT_EQ(write(line[0], escaped.data(), escaped.size()), 257);

  CallerLine caller = Line(setup);
  HostChildRunner r(dos_, signals_, caller);
  int saved_stderr = dup(2);
  // The probe writes "noise" to descriptor 2 first. If that reached the socket, it would turn up
  // in the bytes read from line[0] and break the comparison below.
  dup2(line[1], 2);  // as under a host that gives the door the socket as 0, 1 and 2
  uint16_t e = Probe(r, "relay");
  dup2(saved_stderr, 2);
  close(saved_stderr);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(r.LastExitCode(), 0);
  // The child is told stdio, not the fd:N,telnet of the environment, because it talks to the relay
  // in plain bytes and must not decode telnet a second time.
  EXPECT_EQ(Out(), "stdio\n" + all);              // decoded, as the child reads it
  EXPECT_EQ(ReadAtLeast(line[0], 257), escaped);  // encoded again towards the caller
  unsetenv("QUENDRIX_COM1");
  unsetenv("QX_PROBE_COUNT");
  close(line[0]);
  close(line[1]);
}

}  // namespace
}  // namespace qx
