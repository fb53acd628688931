// MoveFile against real files: the progress figures, the five results, and
// a short copy forced by a file-size limit in a forked child.
#include "mainseq/move_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/faulty_dos.h"
#include "fakes/test_machine.h"

namespace qx {
namespace {

// Every entry of a directory, hidden ones (a partial copy) included.
std::vector<std::string> EntriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

// Names of the files in `dir` that were opened, read or deleted since
// `fd` (an inotify descriptor watching it) was read last.
std::vector<std::string> TouchedIn(int fd) {
  std::vector<std::string> names;
  alignas(struct inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(p);
      if (e->len > 0) names.emplace_back(e->name);
      p += sizeof(struct inotify_event) + e->len;
    }
  }
  return names;
}

// Runs `act` once, just before the first read or write (`op`) of the move:
// another node or program changing the files while the copy runs.
class BeforeFirst final : public FaultyDos {
 public:
  BeforeFirst(Dos& inner, DosOp op, std::function<void()> act)
      : FaultyDos(inner), op_(op), act_(std::move(act)) {}
  DosError Read(DosHandle h, void* buf, uint32_t n, uint32_t* got) override {
    Act(DosOp::kRead);
    return FaultyDos::Read(h, buf, n, got);
  }
  DosError Write(DosHandle h, const void* buf, uint32_t n, uint32_t* put) override {
    Act(DosOp::kWrite);
    return FaultyDos::Write(h, buf, n, put);
  }

 private:
  void Act(DosOp op) {
    if (op != op_ || !act_) return;
    std::function<void()> act = std::move(act_);
    act_ = nullptr;
    act();
  }
  DosOp op_;
  std::function<void()> act_;
};

struct MoveFixture : ::testing::Test {
  TestMachine tm;
  Machine m = tm.machine();
  DoorState state;
  Door d{m, state};

  ShortString Dos(const std::string& rel) { return ShortString("C:\\" + rel); }
  std::string Host(const std::string& rel) { return tm.dir.Sub(rel); }
  const std::string& Shown() { return tm.console.transcript(); }
  // The first file the search of `pattern` finds, as it saw it.
  void Search(const std::string& pattern, FileIdentity* seen) {
    SearchRec rec;
    ASSERT_EQ(tm.dos.FindFirst(Dos(pattern), kAttrArchive, &rec), kDosOk);
    tm.dos.FindClose(&rec);
    *seen = rec.Identity;
  }
};

TEST(MovePercentTest, RoundsHalvesAwayFromZero) {
  struct Case {
    int64_t copied, total;
    int32_t percent;
  } cases[] = {{10240, 25600, 40}, {20480, 25600, 80}, {25600, 25600, 100}, {1, 200, 1},
               {1, 400, 0},        {5, 1000, 1},       {0, 0, 100},         {3, 0, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(MovePercent(c.copied, c.total), c.percent) << c.copied << "/" << c.total;
  }
}

TEST_F(MoveFixture, CopiesInBlocksWithThePercentAfterEach) {
  std::string content;
  for (int i = 0; i < 25600; ++i) content.push_back(static_cast<char>(i * 7));
  WriteFile(Host("RECV/FOO.ZIP"), content);
  ::mkdir(Host("AREA").c_str(), 0755);
  EXPECT_EQ(MoveFile(d, Dos("RECV\\FOO.ZIP"), Dos("AREA\\FOO.ZIP")), kMoveDone);
  EXPECT_EQ(Shown(), " 40\b\b\b 80\b\b\b100\b\b\b100\b\b\b");
  EXPECT_EQ(ReadFile(Host("AREA/FOO.ZIP")), content);
  EXPECT_FALSE(PathExists(Host("RECV/FOO.ZIP")));
}

TEST_F(MoveFixture, EmptySourceShowsNoPercent) {
  WriteFile(Host("RECV/EMPTY"), "");
  ::mkdir(Host("AREA").c_str(), 0755);
  EXPECT_EQ(MoveFile(d, Dos("RECV\\EMPTY."), Dos("AREA\\EMPTY.")), kMoveDone);
  EXPECT_EQ(Shown(), "");
  EXPECT_TRUE(PathExists(Host("AREA/EMPTY")));
  EXPECT_EQ(ReadFile(Host("AREA/EMPTY")), "");
  EXPECT_FALSE(PathExists(Host("RECV/EMPTY")));
}

TEST_F(MoveFixture, FailuresLeaveTheSourceAndShowTheirLocalLine) {
  WriteFile(Host("RECV/A.TXT"), "alpha");
  WriteFile(Host("RECV/RO.TXT"), "read only");
  ::chmod(Host("RECV/RO.TXT").c_str(), 0444);
  ::mkdir(Host("AREA").c_str(), 0755);
  struct Case {
    const char *source, *target;
    MoveResult result;
    const char* line;
    const char* kept;  // a source that must still be there
  } cases[] = {
      {"RECV\\A.TXT", "RECV\\A.TXT", kMoveUponItself, "Cannot move file upon itself.\r\n",
       "RECV/A.TXT"},
      // The same file spelt in another case is the same file, not a copy
      // that would empty it.
      {"RECV\\A.TXT", "recv\\a.txt", kMoveUponItself, "Cannot move file upon itself.\r\n",
       "RECV/A.TXT"},
      {"RECV\\NONE.TXT", "AREA\\NONE.TXT", kMoveNoSource,
       "Error opening source file: C:\\RECV\\NONE.TXT\r\n", nullptr},
      {"RECV\\RO.TXT", "AREA\\RO.TXT", kMoveNoSource,
       "Error opening source file: C:\\RECV\\RO.TXT\r\n", "RECV/RO.TXT"},
      {"RECV\\A.TXT", "NODIR\\A.TXT", kMoveNoTarget,
       "Error opening target file: C:\\NODIR\\A.TXT\r\n", "RECV/A.TXT"},
  };
  for (const Case& c : cases) {
    size_t before = Shown().size();
    EXPECT_EQ(MoveFile(d, Dos(c.source), Dos(c.target)), c.result) << c.source;
    // The console's transcript keeps a line end as CR LF.
    EXPECT_EQ(Shown().substr(before), c.line) << c.source;
    if (c.kept) {
      EXPECT_TRUE(PathExists(Host(c.kept))) << c.source;
    }
  }
  EXPECT_EQ(ReadFile(Host("RECV/A.TXT")), "alpha");
  EXPECT_FALSE(PathExists(Host("AREA/NONE.TXT")));
  EXPECT_FALSE(PathExists(Host("AREA/RO.TXT")));
}

TEST_F(MoveFixture, EndRequestedMidCopyRemovesThePartialTarget) {
  WriteFile(Host("RECV/A.BIN"), std::string(30000, 'a'));
  ::mkdir(Host("AREA").c_str(), 0755);
  tm.signals.terminate = 15;
  EXPECT_EQ(RunToEnd([&] { MoveFile(d, Dos("RECV\\A.BIN"), Dos("AREA\\A.BIN")); }), 128 + 15);
  EXPECT_EQ(ReadFile(Host("RECV/A.BIN")), std::string(30000, 'a'));
  EXPECT_EQ(EntriesOf(Host("AREA")), std::vector<std::string>{}) << "the partial copy is left";
}

// The target's disk fills up: the first block fits, the second only in
// part.  Run in a child so that the limit stays there.
TEST_F(MoveFixture, ShortCopyRemovesThePartialTargetAndKeepsTheSource) {
  std::string content(30000, 'x');
  WriteFile(Host("RECV/BIG.BIN"), content);
  ::mkdir(Host("AREA").c_str(), 0755);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {15000, 15000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int code = RunToEnd([&] {
      int r = MoveFile(d, Dos("RECV\\BIG.BIN"), Dos("AREA\\BIG.BIN"));
      ::_exit(r);
    });
    ::_exit(100 + code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kMoveShortCopy);
  EXPECT_EQ(ReadFile(Host("RECV/BIG.BIN")), content);
  EXPECT_EQ(EntriesOf(Host("AREA")), std::vector<std::string>{}) << "the partial copy is left";
}

// The figures of the plain block loop: read up to one block, write it to a
// disk that holds `room` bytes (-1: any), show the target's size; until a
// read gets nothing or a write falls short.
std::string BlockLoopFigures(int64_t size, int64_t room) {
  std::string out;
  int64_t read = 0, stored = 0;
  for (;;) {
    const int64_t n = std::min<int64_t>(kMoveBufferSize, size - read);
    const int64_t w = room < 0 ? n : std::min(n, room - stored);
    read += n;
    stored += w;
    if (stored > 0) {
      char figure[8];
      std::snprintf(figure, sizeof figure, "%3d\b\b\b", MovePercent(stored, size));
      out += figure;
    }
    if (n == 0 || w != n) return out;
  }
}

// Runs `body` in a child with a file-size limit of `room` bytes (-1: none)
// standing in for the disk's room; its exit code, and what it wrote to
// `out` (a pipe) comes back.
int InChildWithRoom(int64_t room, const std::function<int(int out)>& body, std::string* sent) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    if (room >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(room), static_cast<rlim_t>(room)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    int code = RunToEnd([&] { ::_exit(body(fds[1])); });
    ::_exit(100 + code);
  }
  ::close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) sent->append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void WriteAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// The caller and the local screen see the block loop's figures whatever
// the copy's passes are: a disk that fills inside a block, on a block's
// edge, on a pass's edge, in a later pass, or not at all.
TEST_F(MoveFixture, FiguresAreTheBlockLoopsForEveryDiskRoom) {
  constexpr int64_t kPass = kMovePassSize;
  struct Case {
    int64_t size, room;  // room -1: unlimited
  } cases[] = {{30000, 15000},
               {30000, 20480},
               {20480, 20480},
               {10240, -1},
               {1, -1},
               {30000, 0},
               {2048000, 1024000},
               {2048000 + 5000, 1024000 + 777},
               {kPass + 5000, -1},
               {kPass, -1},
               {2 * kPass, kPass},
               {kPass + 3 * 10240 + 100, kPass + 10240 + 50}};
  // The model's figures for the simplest cases, pinned on their own.
  EXPECT_EQ(BlockLoopFigures(30000, 15000), " 34\b\b\b 50\b\b\b");
  EXPECT_EQ(BlockLoopFigures(30000, 20480), " 34\b\b\b 68\b\b\b 68\b\b\b");
  EXPECT_EQ(BlockLoopFigures(20480, 20480), " 50\b\b\b100\b\b\b100\b\b\b");
  ::mkdir(Host("AREA").c_str(), 0755);
  state.LocalMode = false;  // the figures go to the caller as well
  for (const Case& c : cases) {
    std::string content(static_cast<size_t>(c.size), '\0');
    for (size_t i = 0; i < content.size(); i += 4093) content[i] = static_cast<char>(i >> 12);
    WriteFile(Host("RECV/BIG.BIN"), content);
    std::string sent;
    int code = InChildWithRoom(
        c.room,
        [&](int out) {
          int r = MoveFile(d, Dos("RECV\\BIG.BIN"), Dos("AREA\\BIG.BIN"));
          WriteAll(out, Shown() + '|' + tm.caller.received());
          return r;
        },
        &sent);
    const bool fits = c.room < 0 || c.room >= c.size;
    EXPECT_EQ(code, fits ? kMoveDone : kMoveShortCopy) << c.size << " in " << c.room;
    const std::string figures = BlockLoopFigures(c.size, c.room);
    EXPECT_EQ(sent, figures + '|' + figures) << c.size << " in " << c.room;
    if (fits) {
      EXPECT_EQ(ReadFile(Host("AREA/BIG.BIN")), content) << c.size;
      EXPECT_FALSE(PathExists(Host("RECV/BIG.BIN"))) << c.size;
      ::unlink(Host("AREA/BIG.BIN").c_str());
    } else {
      EXPECT_EQ(ReadFile(Host("RECV/BIG.BIN")), content) << c.size;
      EXPECT_FALSE(PathExists(Host("AREA/BIG.BIN"))) << c.size;
    }
  }
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// A copy that stops half way (here: an I/O error that ends the run) leaves
// nothing under the target's name, and its hidden partial copy goes with
// the run's end.  The source stays.
TEST_F(MoveFixture, InterruptedCopyLeavesNoFileUnderTheTargetName) {
  std::string content(50000, 'x');
  WriteFile(Host("RECV/BIG.ZIP"), content);
  ::mkdir(Host("AREA").c_str(), 0755);
  FaultyDos faulty(tm.dos);
  faulty.FailCall(DosOp::kWrite, 2, Fault::kIoError);
  Machine fm = tm.machine(faulty);
  Door fd{fm, state};
  EXPECT_EQ(RunToEnd([&] { MoveFile(fd, Dos("RECV\\BIG.ZIP"), Dos("AREA\\BIG.ZIP")); }), 101);
  EXPECT_FALSE(PathExists(Host("AREA/BIG.ZIP")));
  EXPECT_EQ(ReadFile(Host("RECV/BIG.ZIP")), content);
  SearchRec rec;
  EXPECT_EQ(tm.dos.FindFirst(Dos("AREA\\*.*"), kAttrArchive | kAttrHidden, &rec), kDosNoMoreFiles);
}

// Another node's file that took the name while this copy ran is kept, and
// so is this upload's source.
TEST_F(MoveFixture, NameTakenDuringTheCopyKeepsBothFiles) {
  WriteFile(Host("RECV/SAME.ZIP"), "mine");
  ::mkdir(Host("AREA").c_str(), 0755);
  BeforeFirst dos(tm.dos, DosOp::kWrite, [&] { WriteFile(Host("AREA/SAME.ZIP"), "theirs"); });
  Machine fm = tm.machine(dos);
  Door fd{fm, state};
  EXPECT_EQ(MoveFile(fd, Dos("RECV\\SAME.ZIP"), Dos("AREA\\SAME.ZIP")), kMoveNoTarget);
  EXPECT_EQ(ReadFile(Host("AREA/SAME.ZIP")), "theirs");
  EXPECT_EQ(ReadFile(Host("RECV/SAME.ZIP")), "mine");
}

// The two kinds of copy: one without a name until it takes the target's
// (where the file system can make it), and a hidden one.  Either way a
// move leaves the target and nothing else in the area, an interrupted one
// leaves nothing, and a name taken meanwhile keeps both files.  Stale
// hidden copies (their lock free) are swept by a move that makes a hidden
// copy; a live run's copy is kept.
TEST_F(MoveFixture, BothKindsOfCopyLeaveOnlyTheTarget) {
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden copy" : "copy without a name");
    const std::string recv = hidden ? "RECV1" : "RECV0", area = hidden ? "AREA1" : "AREA0";
    auto at = [&](const std::string& dir, const char* name) { return Dos(dir + "\\" + name); };
    ::mkdir(Host(recv).c_str(), 0755);
    ::mkdir(Host(area).c_str(), 0755);
    WriteFile(Host(area + "/.qx-Stale1"), "left by a killed run");
    WriteFile(Host(area + "/.qx-Live22"), "a live run's");
    const int live = ::open(Host(area + "/.qx-Live22").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    const std::string content(30000, 'c');
    for (const char* name : {"WHOLE.ZIP", "BROKEN.ZIP", "TAKEN.ZIP"}) {
      WriteFile(Host(recv + "/" + name), content);
    }
    BeforeFirst racing(tm.dos, DosOp::kWrite, [&] { WriteFile(Host(area + "/TAKEN.ZIP"), "x"); });
    FaultyDos failing(tm.dos);
    failing.FailCall(DosOp::kWrite, 2, Fault::kIoError);
    if (hidden) {
      racing.LackLinkableFiles();
      failing.LackLinkableFiles();
    }
    Machine rm = tm.machine(racing), fm = tm.machine(failing);
    Door rd{rm, state}, fd{fm, state};
    EXPECT_EQ(MoveFile(rd, at(recv, "TAKEN.ZIP"), at(area, "TAKEN.ZIP")), kMoveNoTarget);
    EXPECT_EQ(MoveFile(rd, at(recv, "WHOLE.ZIP"), at(area, "WHOLE.ZIP")), kMoveDone);
    EXPECT_EQ(RunToEnd([&] { MoveFile(fd, at(recv, "BROKEN.ZIP"), at(area, "BROKEN.ZIP")); }), 101);
    ::close(live);
    std::vector<std::string> left = EntriesOf(Host(area));
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = {".qx-Live22", "TAKEN.ZIP", "WHOLE.ZIP"};
    if (!hidden) want.insert(want.begin() + 1, ".qx-Stale1");
    EXPECT_EQ(left, want);
    EXPECT_EQ(ReadFile(Host(area + "/WHOLE.ZIP")), content);
    EXPECT_EQ(ReadFile(Host(area + "/TAKEN.ZIP")), "x");
    EXPECT_EQ(EntriesOf(Host(recv)).size(), 2u);  // BROKEN.ZIP and TAKEN.ZIP stay
  }
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// What the search saw, passed on to the move.
struct SeenSteps : MoveSteps {
  FileIdentity seen;
  const FileIdentity* Seen() const override { return &seen; }
};

// The race table: between the directory search and the move, the received
// name is made to lead somewhere else.  Nothing outside the receiving
// directory is read, copied into the area or erased; the move fails with
// result 2 and a local notice.
TEST_F(MoveFixture, ANameChangedAfterTheSearchIsNeitherFollowedNorErased) {
  const std::string secret = "root's secret";
  struct Case {
    const char* what;
    std::function<void(const std::string& recv, const std::string& outside)> change;
  } cases[] = {
      {"a symbolic link",
       [](const std::string& r, const std::string& o) {
         ::unlink(r.c_str());
         ASSERT_EQ(::symlink(o.c_str(), r.c_str()), 0);
       }},
      {"a hard link",
       [](const std::string& r, const std::string& o) {
         ::unlink(r.c_str());
         ASSERT_EQ(::link(o.c_str(), r.c_str()), 0);
       }},
      {"a pipe",
       [](const std::string& r, const std::string&) {
         ::unlink(r.c_str());
         ASSERT_EQ(::mkfifo(r.c_str(), 0644), 0);
       }},
      {"a directory",
       [](const std::string& r, const std::string&) {
         ::unlink(r.c_str());
         ASSERT_EQ(::mkdir(r.c_str(), 0755), 0);
       }},
      {"another file",
       [](const std::string& r, const std::string&) {
         std::string other = r + ".new";
         WriteFile(other, "replaced");
         ASSERT_EQ(::rename(other.c_str(), r.c_str()), 0);
       }},
  };
  ::mkdir(Host("AREA").c_str(), 0755);
  ::mkdir(Host("OUT").c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Host("RECV"));
    ::mkdir(Host("RECV").c_str(), 0755);
    WriteFile(Host("OUT/SECRET.TXT"), secret);
    ::chmod(Host("OUT/SECRET.TXT").c_str(), 0600);
    WriteFile(Host("RECV/UP.ZIP"), "the upload");
    SeenSteps steps;
    ASSERT_NO_FATAL_FAILURE(Search("RECV\\*.*", &steps.seen));
    c.change(Host("RECV/UP.ZIP"), Host("OUT/SECRET.TXT"));
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, Host("OUT").c_str(), IN_OPEN | IN_ACCESS | IN_DELETE), 0);
    size_t before = Shown().size();
    EXPECT_EQ(MoveFile(d, Dos("RECV\\UP.ZIP"), Dos("AREA\\UP.ZIP"), &steps), kMoveNoSource);
    EXPECT_EQ(TouchedIn(watch), std::vector<std::string>{});  // not even opened
    ::close(watch);
    EXPECT_NE(Shown().find("Error opening source file: ", before), std::string::npos);
    EXPECT_FALSE(PathExists(Host("AREA/UP.ZIP")));
    EXPECT_EQ(ReadFile(Host("OUT/SECRET.TXT")), secret);
    EXPECT_TRUE(PathExists(Host("RECV/UP.ZIP")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("AREA")),
                            std::filesystem::directory_iterator()),
              0);
  }
}

// A file put under the received name while the copy runs: the copy is not
// placed, and neither the new file nor anything else is erased.
TEST_F(MoveFixture, ASourceReplacedDuringTheCopyIsNotPlacedAndNotErased) {
  WriteFile(Host("RECV/UP.ZIP"), std::string(30000, 'u'));
  ::mkdir(Host("AREA").c_str(), 0755);
  const std::string recv = Host("RECV/UP.ZIP");
  BeforeFirst dos(tm.dos, DosOp::kRead, [&] {
    WriteFile(recv + ".new", "replaced");
    ::rename((recv + ".new").c_str(), recv.c_str());
  });
  Machine fm = tm.machine(dos);
  Door fd{fm, state};
  EXPECT_EQ(MoveFile(fd, Dos("RECV\\UP.ZIP"), Dos("AREA\\UP.ZIP")), kMoveNoSource);
  EXPECT_EQ(ReadFile(Host("RECV/UP.ZIP")), "replaced");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("AREA")),
                          std::filesystem::directory_iterator()),
            0);
  EXPECT_NE(Shown().find("Not the file that was received: "), std::string::npos);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// Swaps the receiving directory, or the received name, for a symbolic link
// to another directory at one step of the move.
struct SwapAt : MoveSteps {
  enum Step { kNone, kCopied, kPlaced } step = kNone;
  std::function<void()> swap;
  FileIdentity seen;
  const FileIdentity* Seen() const override { return &seen; }
  void Copied(const MovedFile&) override { At(kCopied); }
  void Placed(const MovedFile&) override { At(kPlaced); }
  void At(Step s) {
    if (s == step) swap();
  }
};

// The swap table: at each step of a move (after the search, after the copy,
// after the placing) the receiving directory, or the received name, is made
// a symbolic link to a directory outside, whose UP.ZIP is another name of
// the very upload (so that a check by name would pass).  Nothing in that
// directory is opened, read or erased: a swap before the source is opened
// refuses the move; one after erases the source in the directory it was
// opened in, or (the name no longer that file) nothing.
TEST_F(MoveFixture, ASwappedReceivingDirectoryNeverLeadsOutside) {
  struct Case {
    const char* what;
    SwapAt::Step step;  // kNone: after the search, before the move
    bool dir;           // the directory swapped, else the name
    MoveResult result;
    bool source_erased;
  } cases[] = {
      {"the directory, after the search", SwapAt::kNone, true, kMoveNoSource, false},
      {"the directory, after the copy", SwapAt::kCopied, true, kMoveDone, true},
      {"the directory, after the placing", SwapAt::kPlaced, true, kMoveDone, true},
      {"the name, after the copy", SwapAt::kCopied, false, kMoveDone, false},
      {"the name, after the placing", SwapAt::kPlaced, false, kMoveDone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* dir : {"RECV", "RECV.OLD", "OUT", "AREA"}) {
      std::filesystem::remove_all(Host(dir));
    }
    for (const char* dir : {"RECV", "OUT", "AREA"}) ::mkdir(Host(dir).c_str(), 0755);
    WriteFile(Host("RECV/UP.ZIP"), "the upload");
    SwapAt steps;
    ASSERT_NO_FATAL_FAILURE(Search("RECV\\*.*", &steps.seen));
    steps.step = c.step;
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    steps.swap = [&] {
      if (c.dir) {
        ASSERT_EQ(::rename(Host("RECV").c_str(), Host("RECV.OLD").c_str()), 0);
        ASSERT_EQ(::link(Host("RECV.OLD/UP.ZIP").c_str(), Host("OUT/UP.ZIP").c_str()), 0);
        ASSERT_EQ(::symlink(Host("OUT").c_str(), Host("RECV").c_str()), 0);
      } else {
        ASSERT_EQ(::link(Host("RECV/UP.ZIP").c_str(), Host("OUT/UP.ZIP").c_str()), 0);
        ASSERT_EQ(::unlink(Host("RECV/UP.ZIP").c_str()), 0);
        ASSERT_EQ(::symlink(Host("OUT/UP.ZIP").c_str(), Host("RECV/UP.ZIP").c_str()), 0);
      }
      ASSERT_GE(::inotify_add_watch(watch, Host("OUT").c_str(),
                                    IN_OPEN | IN_ACCESS | IN_DELETE | IN_MODIFY),
                0);
    };
    if (c.step == SwapAt::kNone) steps.swap();
    EXPECT_EQ(MoveFile(d, Dos("RECV\\UP.ZIP"), Dos("AREA\\UP.ZIP"), &steps), c.result);
    EXPECT_EQ(TouchedIn(watch), std::vector<std::string>{});
    ::close(watch);
    EXPECT_EQ(ReadFile(Host("OUT/UP.ZIP")), "the upload");
    EXPECT_EQ(PathExists(Host("AREA/UP.ZIP")), c.result == kMoveDone);
    const std::string source = Host(c.dir ? "RECV.OLD/UP.ZIP" : "RECV/UP.ZIP");
    if (c.dir) {
      EXPECT_EQ(!PathExists(source), c.source_erased);
    } else {
      EXPECT_TRUE(std::filesystem::is_symlink(source));  // left as it was
    }
  }
}

}  // namespace
}  // namespace qx
