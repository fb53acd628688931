// MoveFile against real files: the progress figures, the five results, and
// a short copy forced by a file-size limit in a forked child.
#include "mainseq/move_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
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

struct MoveFixture : ::testing::Test {
  TestMachine tm;
  Machine m = tm.machine();
  DoorState state;
  Door d{m, state};

  ShortString Dos(const std::string& rel) { return ShortString("C:\\" + rel); }
  std::string Host(const std::string& rel) { return tm.dir.Sub(rel); }
  const std::string& Shown() { return tm.console.transcript(); }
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
  Machine fm{faulty,   tm.console, tm.keys,   tm.clock, tm.wait, tm.caller,
             tm.child, tm.ems,     tm.memory, tm.chain, tm.env,  tm.signals};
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
  struct TakeNameOnWrite : FaultyDos {
    using FaultyDos::FaultyDos;
    std::string taken;
    DosError Write(DosHandle h, const void* buf, uint32_t n, uint32_t* put) override {
      if (!taken.empty()) WriteFile(taken, "theirs"), taken.clear();
      return FaultyDos::Write(h, buf, n, put);
    }
  } dos(tm.dos);
  dos.taken = Host("AREA/SAME.ZIP");
  Machine fm{dos,      tm.console, tm.keys,   tm.clock, tm.wait, tm.caller,
             tm.child, tm.ems,     tm.memory, tm.chain, tm.env,  tm.signals};
  Door fd{fm, state};
  EXPECT_EQ(MoveFile(fd, Dos("RECV\\SAME.ZIP"), Dos("AREA\\SAME.ZIP")), kMoveNoTarget);
  EXPECT_EQ(ReadFile(Host("AREA/SAME.ZIP")), "theirs");
  EXPECT_EQ(ReadFile(Host("RECV/SAME.ZIP")), "mine");
}

}  // namespace
}  // namespace qx
