// The node monitor's platform side on real sockets: the frames (screen
// changes of every shape carried exactly, streams split anywhere, bad
// frames refused), the socket file (its mode, a stale one replaced, a live
// one or a file left alone, only its own removed), and the server (a
// watcher gets the screen and then its changes, its keys come out of the
// keyboard as the local terminal's, one that stops reading is dropped while
// another keeps up).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/posix/console/host_clock.h"
#include "platform/posix/monitor/monitor_console.h"
#include "platform/posix/monitor/monitor_protocol.h"
#include "platform/posix/monitor/monitor_server.h"
#include "platform/posix/monitor/monitor_socket.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// Tests the monitor from its frame format up to a running server. The frame tests encode a screen,
// decode it into another and compare the two cell by cell; the socket tests work on paths in a
// temporary directory, removed with everything in it when its object goes. The server tests
// connect as a watcher would, publish screens and read frames until a condition holds or time runs
// out.
class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qx-monitor-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const char* name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

int Connect(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Cells and cursor count from 1, on 80 columns by 25 rows. Other screen state, such as the
// attribute for later writes, is not compared.
bool SameScreen(const Screen& a, const Screen& b) {
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (!(a.at(col, row) == b.at(col, row))) return false;
    }
  }
  return a.cursor_col() == b.cursor_col() && a.cursor_row() == b.cursor_row();
}

// Decodes the first frame in bytes. With none, the test is marked failed and an empty frame is
// returned, so the caller can go on.
Frame Only(const std::string& bytes) {
  FrameReader r;
  r.Feed(bytes);
  auto f = r.Next();
  EXPECT_TRUE(f.has_value());
  return f.value_or(Frame{});
}

TEST(MonitorProtocolTest, ChangesCarryEveryEditWhateverItsShape) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> cells;  // (col, row) changed
    std::pair<int, int> cursor;
  };
  // Columns 10 and 13 leave two unchanged cells between the edits. Column 80 of row 7 and column 1
  // of row 8 are neighbours when cells are counted row by row: 6 * 80 + 79 = 559 and 7 * 80 + 0 =
  // 560.
  const std::vector<Case> cases = {
      {"one cell", {{5, 3}}, {1, 1}},
      {"first and last cells", {{1, 1}, {80, 25}}, {1, 1}},
      {"two cells a join gap apart", {{10, 4}, {13, 4}}, {2, 2}},
      {"across a row's end", {{80, 7}, {1, 8}}, {1, 1}},
      {"the cursor only", {}, {40, 12}},
  };
  for (const Case& c : cases) {
    Screen before, after;
    before.PutText(1, 1, "QUENDRIX", 0x1F);
    after = before;
    for (auto [col, row] : c.cells) after.at(col, row) = Cell{'#', 0x9E};
    after.GotoXY(c.cursor.first, c.cursor.second);
    Screen copy = before;
    ASSERT_TRUE(ApplyScreenFrame(Only(EncodeChanges(before, after)), &copy)) << c.what;
    EXPECT_TRUE(SameScreen(copy, after)) << c.what;
  }
  Screen same;
  EXPECT_EQ(EncodeChanges(same, same), "") << "nothing changed, nothing sent";

  // Random edits, and the whole screen frame.
  std::mt19937 rng(7);
  Screen shown, now;
  for (int round = 0; round < 200; ++round) {
    // The limit is drawn again before each edit, so the round ends at the first draw not above k;
    // a first draw of 0 gives a round with no edits.
    for (int k = 0; k < static_cast<int>(rng() % 300); ++k) {
      now.at(static_cast<int>(rng() % 80) + 1, static_cast<int>(rng() % 25) + 1) =
          Cell{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    }
    std::string frame = EncodeChanges(shown, now);
    if (!frame.empty()) {
      ASSERT_TRUE(ApplyScreenFrame(Only(frame), &shown));
    }
    ASSERT_TRUE(SameScreen(shown, now)) << "round " << round;
  }
  Screen fresh;
  ASSERT_TRUE(ApplyScreenFrame(Only(EncodeScreen(now)), &fresh));
  EXPECT_TRUE(SameScreen(fresh, now));
}

TEST(MonitorProtocolTest, AStreamSplitAnywhereGivesTheSameFramesAndBadOnesAreRefused) {
  std::string stream = EncodeFrame('J', "{\"node\":1}") + EncodeScreen(Screen{}) +
                       EncodeFrame('K', "") + EncodeFrame('K', "\x1b[A");
  FrameReader r;
  std::vector<Frame> got;
  // One byte at a time puts a split at every position, inside headers and payloads alike; Next has
  // to give nothing until a frame is whole.
  for (char c : stream) {
    r.Feed(std::string_view(&c, 1));
    while (auto f = r.Next()) got.push_back(*f);
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].payload, "{\"node\":1}");
  EXPECT_EQ(got[1].type, 'F');
  EXPECT_EQ(got[3].payload, "\x1b[A");

  std::string too_long = EncodeFrame('K', std::string(kMaxPayload + 1, 'x'));
  // Only the first five bytes of the oversized frame are fed, so it has to be refused before its
  // payload arrives. The explicit length keeps the zero bytes of the other one, which would end a
  // plain literal.
  for (const std::string& bad : {std::string("X\0\0\0\0", 5), too_long.substr(0, 5)}) {
    FrameReader b;
    b.Feed(bad);
    EXPECT_FALSE(b.Next().has_value());
    EXPECT_TRUE(b.bad());
  }
  // Screen frames that do not fit the screen.
  std::string run = std::string("\x01\x01", 2) + std::string("\xCF\x07\x02\x00", 4) + "a\x07b\x07";
  for (const Frame& f : {Frame{'D', run}, Frame{'D', std::string("\x01\x01\x00\x00\x05\x00", 6)},
                         Frame{'F', std::string(100, 'x')}, Frame{'J', "{}"}}) {
    Screen s;
    EXPECT_FALSE(ApplyScreenFrame(f, &s)) << f.type << " of " << f.payload.size();
  }
}

TEST(MonitorSocketTest, ModesStaleAndLiveSocketsAndWhatIsRemoved) {
  TempDir dir;
  fs::create_directory(dir / "shared");
  // Set with chmod because the mode given at creation is cut by the umask. The socket in this
  // group directory is expected to be 0660, the one outside 0600.
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 02770), 0);
  for (const auto& [path, mode] :
       {std::pair{dir / "node1.sock", 0600u}, std::pair{dir / "shared/node2.sock", 0660u}}) {
    MonitorSocket s;
    std::string error;
    ASSERT_TRUE(ListenMonitorSocket(path, &s, &error)) << error;
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    ::close(s.fd);  // a killed run: the file stays, nobody listens
    MonitorSocket again;
    EXPECT_TRUE(ListenMonitorSocket(path, &again, &error)) << "stale: " << error;
    MonitorSocket third;
    EXPECT_FALSE(ListenMonitorSocket(path, &third, &error)) << "a live one is taken over";
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    // The refused attempt must not have unlinked or replaced the file: a connection still has to
    // reach again's listener.
    int probe = Connect(path);
    EXPECT_GE(probe, 0) << "the live door's socket went";
    ::close(probe);
    RemoveMonitorSocket(path, again);
    EXPECT_FALSE(fs::exists(path));
    ::close(again.fd);
  }
  // A file at the path stays; a socket put in the door's place is not its.
  std::string file = dir / "notes";
  std::ofstream(file) << "the sysop's notes\n";
  MonitorSocket s;
  std::string error;
  EXPECT_FALSE(ListenMonitorSocket(file, &s, &error));
  EXPECT_TRUE(fs::is_regular_file(file)) << error;
  ASSERT_TRUE(ListenMonitorSocket(dir / "n.sock", &s, &error)) << error;
  // The path will soon lead to a different socket from the one s describes, so removal by s must
  // compare the socket and not just the name.
  fs::remove(dir / "n.sock");
  MonitorSocket later;
  ASSERT_TRUE(ListenMonitorSocket(dir / "n.sock", &later, &error)) << error;
  RemoveMonitorSocket(dir / "n.sock", s);
  EXPECT_TRUE(fs::exists(dir / "n.sock")) << "another run's socket was removed";
  ::close(s.fd);
  ::close(later.fd);
}

// Reads a watcher's frames into a screen, with a time-out.
struct Reader {
  explicit Reader(int f) : fd(f) {}
  int fd;
  FrameReader frames;
  Screen screen;
  std::string state;
  bool ended = false;
  // Gives true once done holds, false on a time-out or a bad screen frame. When the stream ends,
  // done is asked one last time, so waiting for ended succeeds and waiting for more data fails.
  // Each poll lasts at most 50 ms so that the deadline is looked at even on a silent line.
  bool ReadUntil(const std::function<bool()>& done, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      pollfd p{fd, POLLIN, 0};
      if (std::chrono::steady_clock::now() > end || ::poll(&p, 1, 50) < 0) return false;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        ended = true;
        return done();
      }
      frames.Feed(std::string_view(buf, static_cast<size_t>(n)));
      while (auto f = frames.Next()) {
        if (f->type == 'J') {
          state = f->payload;
        } else if (!ApplyScreenFrame(*f, &screen)) {
          return false;
        }
      }
    }
    return true;
  }
};

class NoKeys final : public Keyboard {
 public:
  bool KeyPressed() override { return false; }
  uint8_t ReadKey() override { return 0; }
};

// The time left counts to the door's end on the door's own steady clock, in
// whole seconds rounded up as the status line shows them: 5.5 s left are 6.
TEST(MonitorServerTest, TheTimeLeftCountsToTheDoorsEnd) {
  TempDir dir;
  std::string error;
  auto server = MonitorServer::Open(dir / "node.sock", &error);
  ASSERT_TRUE(server) << error;
  Reader w{Connect(dir / "node.sock")};
  ASSERT_GE(w.fd, 0);
  const std::pair<int64_t, const char*> cases[] = {
      {5500, "\"time_left\":6}"}, {-2000, "\"time_left\":0}"}, {60300, "\"time_left\":61}"}};
  for (const auto& [from_now_ms, shown] : cases) {
    server->SetTimeEnds(HostSteadyMs() + from_now_ms);
    EXPECT_TRUE(w.ReadUntil([&] { return w.state.ends_with(shown); })) << w.state;
  }
}

TEST(MonitorServerTest, AWatcherGetsTheScreenThenChangesAndTypesAsTheKeyboard) {
  TempDir dir;
  std::string error;
  auto server = MonitorServer::Open(dir / "node.sock", &error);
  ASSERT_TRUE(server) << error;
  Screen screen;
  screen.PutText(2, 2, "USER: JOHN DOE", 0x1B);
  // Published before anyone connects: a new watcher must be given the current screen and state,
  // not just later changes.
  server->Publish(screen);
  server->SetCaller("JOHN DOE", 2);
  server->SetActivity(Activity::kDescribing, 1, 3);
  Reader w{Connect(dir / "node.sock")};
  ASSERT_GE(w.fd, 0);
  ASSERT_TRUE(w.ReadUntil([&] { return SameScreen(w.screen, screen) && !w.state.empty(); }));
  EXPECT_EQ(w.state,
            "{\"activity\":\"describing\",\"caller\":\"JOHN DOE\",\"file\":1,\"files\":3,"
            "\"node\":2,\"time_left\":null}");
  screen.Write("Processing file");
  server->Publish(screen);
  ASSERT_TRUE(w.ReadUntil([&] { return SameScreen(w.screen, screen); }));

  NoKeys local;
  MonitorKeyboard keyboard(local, *server);
  EXPECT_FALSE(keyboard.KeyPressed());
  std::string keys = EncodeFrame('K', "a\x1b[A") + EncodeFrame('K', "\x1b");
  ASSERT_EQ(::write(w.fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  pollfd p{server->KeyFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the door's wait is not woken";
  std::string got;
  for (int i = 0; i < 100 && got.size() < 4; ++i) {
    while (keyboard.KeyPressed()) got.push_back(static_cast<char>(keyboard.ReadKey()));
    if (got.size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The escape sequence for Up becomes the two bytes 0x00 0x48, and the lone 0x1B in the second
  // frame stays an Escape key: 1 + 2 + 1 = 4 bytes.
  EXPECT_EQ(got, std::string("a\0\x48\x1b", 4));
  p.revents = 0;
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the key descriptor stays readable with no key waiting";

  server->Close();
  EXPECT_FALSE(fs::exists(dir / "node.sock"));
  EXPECT_TRUE(w.ReadUntil([&] { return w.ended; }));
  ::close(w.fd);
}

TEST(MonitorServerTest, AWatcherThatStopsReadingIsDroppedWhileAnotherKeepsUp) {
  TempDir dir;
  std::string error;
  auto server = MonitorServer::Open(dir / "node.sock", &error);
  ASSERT_TRUE(server) << error;
  int stalled = Connect(dir / "node.sock");
  Reader w{Connect(dir / "node.sock")};
  ASSERT_GE(stalled, 0);
  ASSERT_GE(w.fd, 0);
  Screen screen;
  // Reads on its own thread so that w keeps up during the publishing. Until the join only that
  // thread may touch w's fields.
  std::thread reader([&] { w.ReadUntil([&] { return w.ended; }, 60000); });
  for (int i = 0; i < 300; ++i) {
    screen.set_attr(static_cast<uint8_t>(i));
    screen.ClearWindow();  // every cell changes
    server->Publish(screen);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The stalled one: what was queued for it, then the end.
  bool dropped = false;
  // Queued frames are read and thrown away until recv gives 0, the end of the stream. An empty
  // socket gives a negative result and a 10 ms pause, so a socket that stays open and silent is
  // given up after about 5 seconds.
  for (int i = 0; i < 500 && !dropped; ++i) {
    char buf[65536];
    ssize_t n = ::recv(stalled, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) dropped = true;
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(dropped) << "a watcher that does not read is kept";
  // Closing ends w's stream, which lets the reader thread finish; w.screen is compared only after
  // the join.
  server->Close();
  reader.join();
  EXPECT_TRUE(SameScreen(w.screen, screen)) << "the reading watcher missed changes";
  ::close(stalled);
  ::close(w.fd);
}

}  // namespace
}  // namespace qx
