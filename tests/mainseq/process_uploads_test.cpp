// Upload processing at its edges, in whole local runs (BAUD 0, the sysop at
// the keyboard): the empty receiving directory, the log filter, routing to
// the SysOp's area, names without extension, the voided uploads, the
// closing words.
#include "mainseq/process_uploads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bbs_session.h"
#include "fakes/test_machine.h"

namespace qx {
namespace {

struct LocalRun : ::testing::Test, BbsSession {
  LocalRun() {
    setup.sysop_area = 7;
    setup.areas.resize(8);
    for (int i = 0; i < 8; ++i) {
      std::string n = std::to_string(i);
      setup.areas[i] = {"Area " + n, "AREA" + n, "C:\\FILES\\AREA" + n + "\\", 0};
    }
  }
  int RunArea(const std::string& filebase) { return RunProgram({"C:\\BBS", filebase, "1", "0"}); }
  const std::string& Shown() { return tm.console.transcript(); }
  bool Showed(const std::string& text) { return Shown().find(text) != std::string::npos; }
  std::string Listing(int area) {
    return ReadFile(Host("BBS/DATA/AREA" + std::to_string(area) + ".Dir"));
  }
};

TEST(FilterTransferLogTest, KeepsOnlyLowerCaseEHL) {
  const std::string h300 = "h" + std::string(299, 'x');
  struct Case {
    const char* label;
    std::string log, filtered;
  } cases[] = {
      {"mixed", "H up\r\nh down\r\nZ what\r\ne err\r\nE ERR\r\nl lost\r\n",
       "h down\r\ne err\r\nl lost\r\n"},
      {"all capitals", "H a\r\nE b\r\nL c\r\n", ""},
      {"empty lines dropped", "\r\nh a\r\n\r\n", "h a\r\n"},
      {"LF ends and no last end", "e one\nl two", "e one\r\nl two\r\n"},
      {"long lines cut at 255", h300 + "\r\nl next\r\n", h300.substr(0, 255) + "\r\nl next\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestMachine tm;
    Machine m = tm.machine();
    WriteFile(tm.dir.Sub("DSZ.LOG"), c.log);
    FilterTransferLog(m, "C:\\DSZ.LOG");
    EXPECT_EQ(ReadFile(tm.dir.Sub("DSZ.LOG")), c.filtered);
    EXPECT_FALSE(PathExists(tm.dir.Sub("HSLINK.$$1")));
  }
}

// Another process's lock on the log is waited for a bounded time, on the
// machine's clock, with a line on the local screen; then the log is left as
// it is and the run goes on.
TEST(FilterTransferLogTest, ALockHeldOnIsWaitedForABoundedTimeThenTheLogIsLeft) {
  TestMachine tm;
  Machine m = tm.machine();
  const std::string log = tm.dir.Sub("DSZ.LOG");
  WriteFile(log, "H up\r\nh down\r\n");
  int holder = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(RunToEnd([&] { FilterTransferLog(m, "C:\\DSZ.LOG"); }), -1);
  ::close(holder);
  EXPECT_EQ(ReadFile(log), "H up\r\nh down\r\n");
  EXPECT_GE(tm.clock.elapsed_ms(), kLogLockWaitSeconds * 1000);
  EXPECT_LT(tm.clock.elapsed_ms(), (kLogLockWaitSeconds + 1) * 1000);
  const std::string& shown = tm.console.transcript();
  EXPECT_NE(shown.find("Waiting for the lock on C:\\DSZ.LOG ..."), std::string::npos) << shown;
  EXPECT_NE(shown.find("C:\\DSZ.LOG left as it is."), std::string::npos) << shown;
}

// A clock whose first sleep lets another node finish its filter of the
// shared log: it writes its filtered log under a new name, renames it over
// the log and lets go of its lock, as FilterTransferLog does.
class OtherNodeFilters final : public Clock {
 public:
  OtherNodeFilters(Clock& inner, std::string log, int holder, std::string left)
      : inner_(inner), log_(std::move(log)), holder_(holder), left_(std::move(left)) {}
  DateTime Now() override { return inner_.Now(); }
  int64_t SteadyMs() override { return inner_.SteadyMs(); }
  void Delay(int ms) override {
    if (holder_ >= 0) {
      WriteFile(log_ + ".new", left_);
      ASSERT_EQ(::rename((log_ + ".new").c_str(), log_.c_str()), 0);
      ::close(holder_);
      holder_ = -1;
    }
    inner_.Delay(ms);
  }

 private:
  Clock& inner_;
  std::string log_;
  int holder_;
  std::string left_;
};

// Nodes sharing one log: the node that waited for the lock while another
// replaced the log goes on with the log that one left, instead of writing to
// the file it opened first (that file has no name any more).  The other's
// kept lines stay, and lines that came after its filter are filtered.
TEST(FilterTransferLogTest, AWaiterFiltersTheLogThatTheHolderLeft) {
  TestMachine tm;
  const std::string log = tm.dir.Sub("DSZ.LOG");
  WriteFile(log, "H one\r\nh from one\r\nH two\r\nh from two\r\n");
  int holder = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  OtherNodeFilters clock(tm.clock, log, holder, "h from one\r\nh from two\r\nH late\r\n");
  Machine m{tm.dos,   tm.console, tm.keys,   clock,    tm.wait, tm.caller,
            tm.child, tm.ems,     tm.memory, tm.chain, tm.env,  tm.signals};
  EXPECT_EQ(RunToEnd([&] { FilterTransferLog(m, "C:\\DSZ.LOG"); }), -1);
  EXPECT_EQ(ReadFile(log), "h from one\r\nh from two\r\n");
  EXPECT_FALSE(PathExists(log + ".new"));
  EXPECT_EQ(tm.console.transcript().find("left as it is"), std::string::npos);
}

// A log that is a symbolic link, or not a regular file, is neither read nor
// changed; the filter is skipped as for a log that cannot be opened.
TEST(FilterTransferLogTest, ALinkOrAFifoAsTheLogIsLeftAlone) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    TestMachine tm;
    Machine m = tm.machine();
    const std::string outside = tm.dir.Sub("OUTSIDE.TXT"), log = tm.dir.Sub("DSZ.LOG");
    WriteFile(outside, "H secret\r\n");
    if (fifo) {
      ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(::symlink(outside.c_str(), log.c_str()), 0);
    }
    EXPECT_EQ(RunToEnd([&] { FilterTransferLog(m, "C:\\DSZ.LOG"); }), -1);
    EXPECT_EQ(ReadFile(outside), "H secret\r\n");
    EXPECT_EQ(tm.console.transcript(), "");
  }
}

TEST_F(LocalRun, NothingReceivedLeavesTheLogAlone) {
  Write();
  WriteFile(Host("DSZ.LOG"), "H only capitals\r\n");
  tm.env.Set("DSZLOG", "C:\\DSZ.LOG");
  EXPECT_EQ(RunArea("0"), 0);
  EXPECT_TRUE(Showed(" No files were found in receiving directory, assuming no uploads.\r\n"));
  EXPECT_FALSE(Showed("Uploads detected"));
  EXPECT_FALSE(Showed("DSZLOG"));
  EXPECT_EQ(ReadFile(Host("DSZ.LOG")), "H only capitals\r\n");
}

TEST_F(LocalRun, MissingLogIsSkippedAndItsTextErased) {
  Write();
  tm.env.Set("DSZLOG", "C:\\NOWHERE\\DSZ.LOG");
  Transfer({{"A.ZIP", "a"}}, 0);
  tm.keys.Push("  a\rn");
  EXPECT_EQ(RunArea("0"), 0);
  std::string erase;
  for (int i = 0; i < 35; ++i) erase += "\b \b";
  EXPECT_TRUE(Showed("Processing uploads from DSZLOG : " + erase + "Uploads detected :"));
  EXPECT_FALSE(PathExists(Host("HSLINK.$$1")));
}

TEST_F(LocalRun, SysOpUploadGoesToTheSysOpAreaAndANameWithoutExtensionKeepsItsPoint) {
  setup.use_credit_ratio = 0;
  Write();
  Transfer({{"README", "read me"}, {"Z.ZIP", "zz"}}, 0);
  tm.keys.Push("  \\for the sysop\rn");
  tm.keys.Push("public\rn");
  EXPECT_EQ(RunArea("3"), 0);
  EXPECT_TRUE(Showed("Processing file \"README.\""));
  EXPECT_EQ(ReadFile(Host("FILES/AREA7/README")), "read me");
  EXPECT_EQ(ReadFile(Host("FILES/AREA3/Z.ZIP")), "zz");
  const std::string seven = Listing(7), three = Listing(3);
  ASSERT_EQ(seven.size(), 2 * 146u);
  EXPECT_EQ(seven.substr(146, 13), std::string("\x0CREADME  .   ", 13));
  ASSERT_EQ(three.size(), 2 * 146u);
  EXPECT_EQ(three.substr(146, 13), std::string("\x0CZ       .ZIP", 13));
  // Both moved: no "Files successful" line.
  EXPECT_FALSE(Showed("Files successful"));
  EXPECT_TRUE(Showed("You will receive file points as soon as the SysOp validates the file(s)."));
}

TEST_F(LocalRun, AreaThatIsTheReceivingDirectoryVoidsTheUpload) {
  setup.areas[1].path = setup.temp_path + "2\\";
  Write();
  Transfer({{"A.ZIP", "aaa"}}, 0);
  tm.keys.Push("  one\rn");
  EXPECT_EQ(RunArea("1"), 0);
  EXPECT_TRUE(Showed("Progress:   0%\b\b\b\bAlready exists in directory - uploaded voided.\r\n"));
  EXPECT_EQ(ReadFile(Recv("A.ZIP")), "aaa");
  EXPECT_EQ(Listing(1), ListingHeaderBytes(0));
}

// A listing that counts 32767 entries can take no more: the upload is
// voided before the move and the file stays for the SysOp.
TEST_F(LocalRun, FullListingVoidsTheUploadBeforeTheMove) {
  Write();
  const std::string full = ListingHeaderBytes(32767);
  WriteFile(Host("BBS/DATA/AREA2.Dir"), full);
  Transfer({{"A.ZIP", "aaa"}}, 0);
  tm.keys.Push("  one\rn");
  EXPECT_EQ(RunArea("2"), 0);
  EXPECT_TRUE(
      Showed("Listing is full: upload left in receiving directory.\r\n"
             "Error moving file - uploaded voided.\r\n"));
  EXPECT_EQ(ReadFile(Recv("A.ZIP")), "aaa");
  EXPECT_FALSE(PathExists(Host("FILES/AREA2/A.ZIP")));
  EXPECT_EQ(Listing(2), full);
  EXPECT_TRUE(Showed("Files successful .... : 0 file(s)"));
}

// Totals past 2 GiB (two sparse files, voided so that they are never
// copied) are summed in 64 bits.
TEST_F(LocalRun, TotalsPastTwoGigabytesAreShownInFull) {
  Write();
  WriteFile(Host("FILES/AREA0/BIG1.ISO"), "already here");
  WriteFile(Host("FILES/AREA0/BIG2.ISO"), "already here");
  Transfer({{"BIG1.ISO", ""}, {"BIG2.ISO", ""}, {"SMALL.ZIP", "a"}}, 0);
  tm.child.behaviour = [this, inner = tm.child.behaviour](const FakeChildRunner::Call& call) {
    int code = inner(call);
    std::filesystem::resize_file(Recv("BIG1.ISO"), 1610612736);
    std::filesystem::resize_file(Recv("BIG2.ISO"), 1610612736);
    return code;
  };
  tm.keys.Push("  one\rntwo\rnthree\rn");
  EXPECT_EQ(RunArea("0"), 0);
  EXPECT_TRUE(Showed("  BIG1.ISO      1,610,612,736  "));
  EXPECT_TRUE(Showed("File size uploaded .. : 3,221,225,473 bytes"));
  EXPECT_TRUE(Showed("Files successful .... : 1 file(s)"));
}

// The listing is read before the move, so a missing one stops the run with
// the file still in the receiving directory.
TEST_F(LocalRun, MissingListingStopsTheRunBeforeTheMove) {
  setup.areas[4].make_listing = false;
  Write();
  Transfer({{"A.ZIP", "aaa"}}, 0);
  tm.keys.Push("  one\rn");
  EXPECT_EQ(RunArea("4"), 2);
  EXPECT_TRUE(Showed("Runtime error 2"));
  EXPECT_EQ(ReadFile(Recv("A.ZIP")), "aaa");
  EXPECT_FALSE(PathExists(Host("FILES/AREA4/A.ZIP")));
}

TEST_F(LocalRun, FileBaseBeyondSixteenBitsNamesNoArea) {
  Write();
  Transfer({{"A.ZIP", "a"}}, 0);
  tm.keys.Push("  ");
  // 65536 + 1 would be area 1 if it wrapped.
  EXPECT_EQ(RunArea("65537"), 100);
  EXPECT_TRUE(Showed("Runtime error 100"));
  EXPECT_EQ(ReadFile(Recv("A.ZIP")), "a");
}

}  // namespace
}  // namespace qx
