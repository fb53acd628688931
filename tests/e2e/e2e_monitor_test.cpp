// The node monitor with the built programs.  A whole session runs with the
// caller on a socket pair and QUENDRIX_MONITOR set, while the sysop watches
// it three ways at once:
//   - `qxmonitor attach` in a tmux pane: it shows the header bar during the
//     transfer, follows the caller's typing, passes the sysop's keys to the
//     door as local keys, and at the end holds the 25 rows of the screen
//     dump;
//   - `qxmonitor serve`, read-only and with --allow-keys, each page loaded
//     in Debian's Chromium (tests/browser/page_driver.mjs): the header bar
//     and the caller's name within a second, the caller's typing, keys
//     only from the page that may send them, 403 without the token;
//   - a watcher on the socket that reads the state frames.
// A watcher that connects and never reads: the caller's echo is timed while
// it hangs there, and it must be dropped before the door ends.
// A door killed with SIGKILL leaves its socket, which the next run on the
// same path replaces; a live door's socket is never taken over.
//
// QX_UPDATE_DOCS=1 copies the page's screenshot to docs/monitor.png, the
// README's picture of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "e2e/e2e_support.h"
#include "e2e/monitor_support.h"
#include "e2e/screen_support.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

const char kHeader[] = "USER: SAMPLE CALLER #1";

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int64_t MsSince(SteadyClock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();
}

// A BBS whose transfer waits for `gate`, and the door's set-up with the
// caller's line and the monitor at `socket`.
struct Node {
  Bbs bbs;
  std::string work, socket, gate;
  SpawnSpec setup;
};

Node MakeNode(const TempDir& dir, const std::string& socket) {
  Node n;
  n.bbs = MakeBbs(dir / "bbs", {"--user-name", "SAMPLE CALLER", "--user-number", "1"});
  n.work = dir / "work";
  fs::create_directories(n.work);
  n.socket = socket;
  n.gate = n.work + "/gate";
  EXPECT_TRUE(
      InstallTransferScript(n.bbs, "#!/bin/sh\nwhile [ ! -e " + ShellQuote(n.gate) + " ] && [ -d " +
                                       ShellQuote(n.work) + " ]; do sleep 0.05; done\nexec " +
                                       ShellQuote(BuildPath("tools/hslink_local")) + " \"$@\"\n"));
  n.setup = DoorSpec(n.bbs, n.work);
  n.setup.env["QUENDRIX_COM1"] = "stdio";
  n.setup.env["QUENDRIX_MONITOR"] = socket;
  n.setup.env["QUENDRIX_SCREEN_DUMP"] = n.work + "/screen.txt";
  n.setup.env["QUENDRIX_SAMPLE_UPLOADS"] = std::string(QX_SOURCE_DIR) + "/samples/uploads";
  return n;
}

// The door with the caller on a socket pair.
StdioDoor StartDoor(Node& n, int stderr_fd = 2) {
  n.setup.fds = {{2, stderr_fd}};
  return StdioDoor(n.setup);
}

nlohmann::json Ok(Browser& b, nlohmann::json command) {
  nlohmann::json a = b.Command(command);
  EXPECT_TRUE(a.value("ok", false)) << command.dump() << " -> " << a.dump();
  return a;
}

// True when the door has closed its end of a watcher's connection, seen
// without reading from it.
bool HungUpByDoor(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP));
}

// True when the stalled watcher's connection was ended by the door: what
// is still buffered for it, then the end of the stream.
bool DroppedByDoor(int fd) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

TEST(MonitorTest, AttachAndPagesFollowTheSessionAndTypeForTheSysop) {
  TempDir dir("monitor");
  // The read-only page watches the directory (where another program's
  // socket lies too), the other names the socket.
  fs::create_directory(dir / "nodes");
  int foreign = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string foreign_path = dir / "nodes/other.sock";
  std::memcpy(address.sun_path, foreign_path.c_str(), foreign_path.size());
  ASSERT_EQ(::bind(foreign, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(foreign, 4), 0);
  Node node = MakeNode(dir, dir / "nodes/node1.sock");
  StdioDoor run = StartDoor(node);
  Caller& caller = run.caller;
  ASSERT_TRUE(WaitForSocket(node.socket));
  struct stat st;
  ASSERT_EQ(::lstat(node.socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Watcher watcher(node.socket);
  ASSERT_TRUE(watcher.connected());

  Tmux tmux(dir.path(), ShellQuote(BuildPath("tools/qxmonitor")) + " attach " +
                            ShellQuote(node.socket) + "\necho $? > " +
                            ShellQuote(dir / "attach.rc") + "\nexec sleep 300\n");
  ASSERT_TRUE(tmux.started());
  Server ro = StartServe({"--listen", "127.0.0.1:0", dir / "nodes"});
  Server rw = StartServe({"--listen", "127.0.0.1:0", "--allow-keys", node.socket});
  ASSERT_NE(ro.url.find("?token="), std::string::npos) << ro.url;
  ASSERT_NE(rw.url.find("?token="), std::string::npos) << rw.url;
  Browser browser;
  ASSERT_TRUE(browser.ready()) << browser.error();
  // Another program's socket in the directory: it is asked and answered,
  // and is no node.
  int asked = AcceptWithin(foreign, 10000);
  ASSERT_GE(asked, 0) << "serve did not look at the directory's sockets";
  ASSERT_EQ(::write(asked, "not a node", 10), 10);
  ::close(asked);

  // During the transfer: the header bar, with the caller's name.
  ASSERT_TRUE(tmux.WaitForText(kHeader));
  for (const auto& [name, url] : {std::pair{"ro", ro.url}, std::pair{"rw", rw.url}}) {
    nlohmann::json a =
        Ok(browser,
           {{"cmd", "open"}, {"name", name}, {"url", url}, {"expect", kHeader}, {"ms", 10000}});
    EXPECT_LT(a.value("ms", 99999), 1000) << name << ": the header bar took that long";
  }
  ASSERT_TRUE(watcher.WaitUntil([](const Watcher& w) {
    return w.state().value("activity", "") == "transfer" &&
           w.state().value("caller", "") == "SAMPLE CALLER" && w.state().value("node", 0) == 1;
  })) << watcher.StateText();

  // Every request needs the token.
  std::string base = rw.url.substr(0, rw.url.find("?token="));
  std::string token = rw.url.substr(rw.url.find("?token=") + 7);
  for (const auto& [url, status] :
       std::vector<std::pair<std::string, int>>{{base, 403},
                                                {base + "?token=" + std::string(32, '0'), 403},
                                                {base + "ws", 403},
                                                {base + "?token=" + token, 200},
                                                {base + "other?token=" + token, 404}}) {
    EXPECT_EQ(Ok(browser, {{"cmd", "status"}, {"url", url}}).value("status", 0), status) << url;
  }

  ASSERT_TRUE(WriteFile(node.gate, ""));
  ASSERT_TRUE(caller.WaitFor("Press any key for upload stats : "));
  // The sysop's key in the attached terminal answers the door's wait.
  ASSERT_TRUE(tmux.WaitForText("Press any key for upload stats :"));
  tmux.SendLiteral(" ");
  ASSERT_TRUE(caller.WaitFor("press any key"));
  caller.Type(" ");

  // The first upload's description: the read-only page's keys go nowhere,
  // the other page's reach the door, then the caller types on.
  ASSERT_TRUE(caller.WaitFor("Processing file \"NOTES.TXT\""));
  ASSERT_TRUE(caller.WaitFor("D:"));
  Ok(browser, {{"cmd", "wait"}, {"name", "ro"}, {"text", "Processing file"}});
  Ok(browser, {{"cmd", "type"}, {"name", "ro"}, {"text", "RO"}});
  Ok(browser, {{"cmd", "type"}, {"name", "rw"}, {"text", "Web"}});
  ASSERT_TRUE(caller.WaitFor("Web"));
  caller.Type(" and caller");
  ASSERT_TRUE(caller.WaitFor(" and caller"));
  // How long after the caller's echo the pages show the change.
  for (const char* name : {"ro", "rw"}) {
    nlohmann::json a = Ok(browser, {{"cmd", "wait"}, {"name", name}, {"text", "Web and caller"}});
    RecordProperty(std::string("page_lag_ms_") + name, a.value("ms", -1));
    EXPECT_LT(a.value("ms", 99999), 1000) << name;
  }
  ASSERT_TRUE(tmux.WaitForText("Web and caller"));
  // The README's picture of the page: QX_UPDATE_DOCS=1 copies it to docs/.
  Ok(browser, {{"cmd", "screenshot"}, {"name", "rw"}, {"path", dir / "monitor.png"}});
  std::optional<PngSize> png = ReadPngSize(dir / "monitor.png");
  ASSERT_TRUE(png.has_value());
  EXPECT_GE(png->width, 640u);
  if (const char* update = std::getenv("QX_UPDATE_DOCS"); update && std::string(update) == "1") {
    fs::copy_file(dir / "monitor.png", std::string(QX_SOURCE_DIR) + "/docs/monitor.png",
                  fs::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(watcher.WaitUntil([](const Watcher& w) {
    return w.state().value("activity", "") == "describing" && w.state().value("file", 0) == 1 &&
           w.state().value("files", 0) == 3 && w.state()["time_left"].is_number();
  })) << watcher.StateText();
  caller.Type("\r");
  ASSERT_TRUE(caller.WaitFor("[No]: "));
  caller.Type("N");
  ASSERT_TRUE(caller.WaitFor("Successful."));
  for (const char* name : {"SUNSET.GIF", "TOOLS.ZIP"}) {
    ASSERT_TRUE(caller.WaitFor(std::string("Processing file \"") + name + "\""));
    ASSERT_TRUE(caller.WaitFor("D:"));
    caller.Type(std::string("About ") + name + "\r");
    ASSERT_TRUE(caller.WaitFor("[No]: "));
    caller.Type("N");
    ASSERT_TRUE(caller.WaitFor("Successful."));
  }
  ASSERT_TRUE(caller.WaitFor("as soon as the SysOp validates the file(s)."));
  std::optional<int> code = run.door.Wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);

  EXPECT_TRUE(watcher.WaitUntil([](const Watcher& w) {
    return w.ended() && w.state().value("activity", "") == "done";
  })) << watcher.StateText();
  EXPECT_FALSE(fs::exists(node.socket)) << "the socket stays after the run";
  nlohmann::json listing = Inspect(node.bbs, 0);
  ASSERT_FALSE(listing.is_null());
  EXPECT_EQ(listing["entries"][2]["Description"], "Web and caller");

  // The attached terminal ends with the door and keeps its last screen,
  // the one the dump holds.
  std::vector<std::string> dump = ReadTextDump(node.work + "/screen.txt");
  ASSERT_EQ(dump.size(), 25u);
  std::vector<std::string> history;
  for (int i = 0; i < 100; ++i) {
    history = tmux.History();
    if (std::find(history.begin(), history.end(), "qxmonitor: the door ended") != history.end()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto end = std::find(history.begin(), history.end(), "qxmonitor: the door ended");
  ASSERT_NE(end, history.end()) << "attach did not end with the door";
  ASSERT_GE(end - history.begin(), 25);
  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(TrimRight(*(end - 25 + row)), TrimRight(dump[row])) << "row " << row + 1;
  }
  EXPECT_EQ(ReadFile(dir / "attach.rc"), "0\n");
  EXPECT_EQ(AcceptWithin(foreign, 1500), -1) << "a socket that is no node is asked again";
  ::close(foreign);
}

TEST(MonitorTest, ServeListensBeyondLoopbackOnlyWhenTold) {
  for (const char* listen : {"0.0.0.0:0", "192.0.2.1", "[::]:0"}) {
    SpawnSpec serve;
    serve.argv = {BuildPath("tools/qxmonitor"), "serve", "--listen", listen, "/tmp"};
    RunResult r = RunProgram(serve);
    EXPECT_EQ(r.code, 1) << listen;
    EXPECT_NE(r.err.find("--any-address"), std::string::npos) << listen << ": " << r.err;
  }
}

// What serve is given must be there: a socket or a directory of them.
TEST(MonitorTest, ServeRefusesWhatIsNotThere) {
  TempDir dir("monitor-paths");
  ASSERT_TRUE(WriteFile(dir / "plain", "x"));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{dir / "no-such-dir"}, "no such socket or directory: " + dir / "no-such-dir"},
      {{dir / "no-such-dir/"}, "no such socket or directory"},
      {{dir.path(), dir / "gone.sock"}, "no such socket or directory: " + dir / "gone.sock"},
      {{dir / "plain"}, "is neither a socket nor a directory"},
  };
  for (const auto& [paths, says] : cases) {
    SpawnSpec serve;
    serve.argv = {BuildPath("tools/qxmonitor"), "serve", "--listen", "127.0.0.1:0"};
    serve.argv.insert(serve.argv.end(), paths.begin(), paths.end());
    RunResult r = RunProgram(serve, 10000);
    EXPECT_EQ(r.code, 1) << paths.back();
    EXPECT_NE(r.err.find(says), std::string::npos) << paths.back() << ": " << r.err;
    EXPECT_EQ(r.out, "") << paths.back();
  }
}

// The printed address is one a browser can open: a host name given is kept
// (and listened on), and an unspecified address is shown as the machine's
// name, then as each of its addresses; never as 0.0.0.0.
TEST(MonitorTest, ServeTakesHostNamesAndPrintsReachableAddresses) {
  TempDir dir("monitor-listen");
  Server named = StartServe({"--listen", "localhost:0", dir.path()});
  ASSERT_EQ(named.url.rfind("http://localhost:", 0), 0u) << named.url;
  int port = std::atoi(named.url.c_str() + std::strlen("http://localhost:"));
  ASSERT_GT(port, 0) << named.url;
  addrinfo hints{}, *found = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  ASSERT_EQ(::getaddrinfo("localhost", std::to_string(port).c_str(), &hints, &found), 0);
  bool reached = false;
  for (addrinfo* a = found; a != nullptr && !reached; a = a->ai_next) {
    int s = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    reached = s >= 0 && ::connect(s, a->ai_addr, a->ai_addrlen) == 0;
    if (s >= 0) ::close(s);
  }
  ::freeaddrinfo(found);
  EXPECT_TRUE(reached) << "nothing listens at " << named.url;

  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  Server any = StartServe({"--any-address", "--listen", "0.0.0.0:0", dir.path()});
  EXPECT_EQ(any.url.rfind("http://" + std::string(host) + ":", 0), 0u) << any.url;
  EXPECT_EQ(any.url.find("0.0.0.0"), std::string::npos) << any.url;
}

// A usage error is exit code 1 like every other error; --help is 0.
TEST(MonitorTest, UsageErrorsEndWithOne) {
  const std::string qxmonitor = BuildPath("tools/qxmonitor");
  const std::vector<std::vector<std::string>> cases = {
      {qxmonitor}, {qxmonitor, "attach"}, {qxmonitor, "serve"}, {qxmonitor, "watch", "/tmp"}};
  for (const auto& argv : cases) {
    SpawnSpec run;
    run.argv = argv;
    EXPECT_EQ(RunProgram(run).code, 1) << argv.size() << " words, last " << argv.back();
  }
  SpawnSpec help;
  help.argv = {qxmonitor, "--help"};
  EXPECT_EQ(RunProgram(help).code, 0);
}

// A watcher that connects and never reads, while the caller types at the
// first description, a key at a time, each after the door's echo of the
// one before and a little more than the monitor's gathering time, so that
// every key is a change of its own and the watcher's queue fills: each
// echo is timed, and the door must drop the watcher.
TEST(MonitorTest, AWatcherThatNeverReadsDelaysNoCallerAndIsDropped) {
  TempDir dir("monitor-stall");
  Node node = MakeNode(dir, dir / "node1.sock");
  ASSERT_TRUE(WriteFile(node.gate, ""));
  StdioDoor run = StartDoor(node);
  Caller& caller = run.caller;
  ASSERT_TRUE(WaitForSocket(node.socket));
  int stalled = ConnectUnix(node.socket);
  ASSERT_GE(stalled, 0);

  ASSERT_TRUE(caller.WaitFor("Press any key for upload stats : "));
  caller.Type(" ");
  ASSERT_TRUE(caller.WaitFor("press any key"));
  caller.Type(" ");
  ASSERT_TRUE(caller.WaitFor("D:"));
  int64_t slowest_echo_ms = 0;
  bool dropped = false;
  for (int i = 0; i < 400 && !dropped; ++i) {
    bool rub = i % 2 == 1;
    auto typed = SteadyClock::now();
    caller.Type(rub ? "\b" : "x");
    ASSERT_TRUE(caller.WaitFor(rub ? "\b \b" : "x"));
    slowest_echo_ms = std::max(slowest_echo_ms, MsSince(typed));
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
    dropped = HungUpByDoor(stalled);
  }
  RecordProperty("slowest_echo_ms_with_a_stalled_watcher", static_cast<int>(slowest_echo_ms));
  EXPECT_LT(slowest_echo_ms, 1000) << "the caller's echo waited for a watcher";
  EXPECT_TRUE(dropped && DroppedByDoor(stalled)) << "a watcher that never reads is still served";
  ::close(stalled);
  caller.Type("Typed at last\r");
  ASSERT_TRUE(caller.WaitFor("[No]: "));
  run.door.Signal(SIGTERM);
  EXPECT_TRUE(run.door.Wait().has_value());
}

// Connects until a door answers at the socket with its header bar.
std::unique_ptr<Watcher> WatchHeader(const std::string& socket) {
  auto end = SteadyClock::now() + std::chrono::milliseconds(kWaitMs);
  while (SteadyClock::now() < end) {
    auto w = std::make_unique<Watcher>(socket);
    if (w->connected() && w->WaitForText(kHeader, 10000)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

// `attach` draws the node's 80 x 25 screen only on a terminal it fits: on a
// smaller one, or when its terminal shrinks under it, it says in one line
// what it needs and what it has, and ends with 1, the terminal put back.
TEST(MonitorTest, AttachSaysWhenItsTerminalIsTooSmall) {
  TempDir dir("monitor-size");
  Node node = MakeNode(dir, dir / "node1.sock");
  StdioDoor run = StartDoor(node);
  ASSERT_TRUE(WaitForSocket(node.socket));
  auto attach = [&](const char* tag) {
    return ShellQuote(BuildPath("tools/qxmonitor")) + " attach " + ShellQuote(node.socket) +
           "\necho \"" + tag + " $?\"\nexec sleep 300\n";
  };
  const std::string says = "qxmonitor attach: needs 80 x 25, this terminal is ";
  {
    TempDir pane("monitor-small");
    Tmux small(pane.path(), attach("small"), 70, 20);
    ASSERT_TRUE(small.started());
    EXPECT_TRUE(small.WaitForText(says + "70 x 20"));
    EXPECT_TRUE(small.WaitForText("small 1"));
  }
  TempDir pane("monitor-shrunk");
  Tmux shrunk(pane.path(), attach("shrunk"), 80, 26);
  ASSERT_TRUE(shrunk.started());
  ASSERT_TRUE(shrunk.WaitForText(kHeader));
  // After the transfer, while the door waits for a key: the state line's
  // time left is the status line's, second by second (but for the moments
  // the two are redrawn at a change).
  ASSERT_TRUE(WriteFile(node.gate, ""));
  const char kWaiting[] = "Press any key for upload stats :";
  ASSERT_TRUE(shrunk.WaitForText(kWaiting));
  int same = 0;
  std::string seen;
  for (int i = 0; i < 8; ++i) {
    std::vector<std::string> rows = shrunk.Text();
    std::string status = rows.size() > 25 ? rows[24] : "", state = rows.size() > 25 ? rows[25] : "";
    size_t tl = status.find("TL: "), left = state.find(" left");
    std::string shown = tl == std::string::npos ? "?" : TrimRight(status.substr(tl + 4, 6));
    while (!shown.empty() && shown.front() == ' ') shown.erase(0, 1);
    std::string counted = "?";
    if (left != std::string::npos) {
      size_t from = state.rfind(' ', left - 1);
      counted = state.substr(from + 1, left - from - 1);
    }
    same += shown == counted ? 1 : 0;
    seen += shown + "/" + counted + " ";
    std::this_thread::sleep_for(std::chrono::milliseconds(270));
  }
  EXPECT_GE(same, 6) << "status line / state line: " << seen;
  // Larger is drawn again whole; then too small ends it.
  ASSERT_TRUE(shrunk.Resize(100, 30));
  ASSERT_TRUE(shrunk.WaitForText(kWaiting));
  ASSERT_TRUE(shrunk.Resize(80, 24));
  EXPECT_TRUE(shrunk.WaitForText(says + "80 x 24"));
  EXPECT_TRUE(shrunk.WaitForText("shrunk 1"));
  EXPECT_TRUE(run.door.running()) << "the door went with its watcher";
  run.door.Kill();
}

TEST(MonitorTest, AKilledDoorsSocketIsReplacedAndALiveDoorsIsKept) {
  TempDir dir("monitor-kill"), other("monitor-other");
  std::string socket = dir / "node1.sock";
  Node node = MakeNode(dir, socket);
  StdioDoor first = StartDoor(node);
  ASSERT_TRUE(WaitForSocket(socket));
  auto watcher = WatchHeader(socket);
  ASSERT_TRUE(watcher);

  // A second door on the same path runs without the monitor.
  Node second = MakeNode(other, socket);
  int err = ::open((other / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(err, 0);
  StdioDoor intruder = StartDoor(second, err);
  ::close(err);
  auto said = WaitForFile(other / "stderr");
  ASSERT_TRUE(said.has_value());
  EXPECT_NE(said->find("in use by a running door"), std::string::npos) << *said;
  EXPECT_TRUE(WatchHeader(socket)) << "the live door's socket was taken";
  EXPECT_TRUE(intruder.door.running()) << "the second door did not run on";
  intruder.door.Kill();

  first.door.Kill();
  EXPECT_TRUE(watcher->WaitUntil([](const Watcher& w) { return w.ended(); }));
  struct stat st;
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << "SIGKILL leaves the socket file";
  ASSERT_TRUE(S_ISSOCK(st.st_mode));

  StdioDoor again = StartDoor(node);
  EXPECT_TRUE(WatchHeader(socket)) << "the next run did not replace the stale socket";
  again.door.Signal(SIGTERM);
  std::optional<int> code = again.door.Wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 128 + SIGTERM);
  EXPECT_FALSE(fs::exists(socket)) << "an orderly end leaves the socket";
  // The killed doors' transfer programs end once their gates open.
  EXPECT_TRUE(WriteFile(node.gate, ""));
  EXPECT_TRUE(WriteFile(second.gate, ""));
}

}  // namespace
}  // namespace qx::e2e
